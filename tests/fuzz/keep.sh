#!/usr/bin/env bash
# Keeps what the campaigns of run.sh found:
#   keep.sh [TARGET...]
# minimises the queues of all instances of each target with afl-cmin into
# tests/fuzz/corpus/TARGET (replacing it; by edges alone, not hit counts, so
# that a corpus stays at tens of inputs), and copies every crashing or
# hanging input into tests/fuzz/crashes/TARGET unless one with the same
# bytes is kept already. Files are named by a prefix of their SHA-1.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
targets=${*:-params data result estimates vcf plink map fit-q fit-admixture report}
. "$here/targets.sh"
out=$root/build-fuzz/out
export VENDALOR_FUZZ_TMP=$root/build-fuzz/tmp AFL_SKIP_CPUFREQ=1
mkdir -p "$VENDALOR_FUZZ_TMP"

name_of() { sha1sum "$1" | cut -c1-16; }

for t in $targets; do
  harness=$root/build-fuzz/bin/$(harness_of "$t")
  all=$(mktemp -d -p "$root/build-fuzz")
  # The kept corpus takes part, so that nothing it covered is lost.
  for f in "$out/$t"/*/queue/id* "$here/corpus/$t"/*; do
    [ -f "$f" ] && cp "$f" "$all/$(name_of "$f")"
  done
  min=$(mktemp -d -p "$root/build-fuzz")
  rmdir "$min"
  afl-cmin -e -i "$all" -o "$min" -m 512 -t 2000 -- "$harness" "$t" @@ > "$out/$t.cmin.log" 2>&1 || {
    echo "afl-cmin failed for $t, see $out/$t.cmin.log"
    exit 1
  }
  rm -rf "$here/corpus/$t"
  mkdir -p "$here/corpus/$t"
  for f in "$min"/*; do cp "$f" "$here/corpus/$t/$(name_of "$f")"; done
  rm -rf "$all" "$min"

  mkdir -p "$here/crashes/$t"
  for f in "$out/$t"/*/crashes/id* "$out/$t"/*/hangs/id*; do
    [ -f "$f" ] || continue
    sum=$(sha1sum "$f" | cut -d' ' -f1)
    if ! sha1sum "$here/crashes/$t"/* 2> /dev/null | grep -q "^$sum"; then
      cp "$f" "$here/crashes/$t/$(name_of "$f")"
    fi
  done
  echo "$t: corpus $(ls "$here/corpus/$t" | wc -l) inputs, crashes $(ls "$here/crashes/$t" | wc -l)"
done
