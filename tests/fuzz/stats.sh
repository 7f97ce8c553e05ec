#!/usr/bin/env bash
# Sums up the campaigns of run.sh from the instances' fuzzer_stats:
# executions, corpus, edges covered by the plain instances (out of the edges
# of the instrumented program), crashes and hangs.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
for dir in "$root"/build-fuzz/out/*/; do
  t=$(basename "$dir")
  ls "$dir"/*/fuzzer_stats > /dev/null 2>&1 || continue
  awk -v t="$t" '
    FNR == 1 { inst = FILENAME; sub(/\/fuzzer_stats$/, "", inst); sub(/.*\//, "", inst) }
    $1 == "run_time" && $3 > time { time = $3 }
    $1 == "execs_done" { execs += $3 }
    $1 == "edges_found" && inst != "asan" && $3 > edges { edges = $3 }
    $1 == "total_edges" && inst != "asan" { total = $3 }
    $1 == "saved_crashes" { crashes += $3 }
    $1 == "saved_hangs" { hangs += $3 }
    END { printf "%-10s %5d s  %9d execs  edges %d/%d  crashes %d  hangs %d\n", t, time, execs, edges, total, crashes, hangs }
  ' "$dir"/*/fuzzer_stats
done
