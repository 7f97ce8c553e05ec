#!/usr/bin/env bash
# Fuzzing campaigns, one per target, all at once in the background:
#   run.sh SECONDS [TARGET...]        (targets: params data result estimates)
# Each target gets three AFL++ instances: a main one and a second plain one on
# the plain instrumented harness, and one on the harness built with
# AddressSanitizer and UndefinedBehaviorSanitizer. They start from the kept
# corpus plus inputs made from the end-to-end cases. Results go to
# build-fuzz/out/TARGET; tests/fuzz/keep.sh then minimises them into
# tests/fuzz/corpus/ and copies crashes into tests/fuzz/crashes/.
#
# Memory: the harness reports 64 MB of physical memory to the run, so every
# size beyond that takes the run's memory-failure path. The plain instances
# also run under a 512 MB address-space limit (-m 512); the sanitizer
# instance cannot (its shadow memory is reserved up front) and instead has
# ASan's max_allocation_size_mb=256: an allocation that large can only come
# from an unbounded size, which is a finding.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:?seconds per campaign}
shift
targets=${*:-params data result estimates}

"$here/setup.sh"

build() {  # build DIR [environment...]
  local dir=$1
  shift
  env "$@" cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVENDALOR_FUZZ=ON -DVENDALOR_IMPORT=OFF \
    -DCMAKE_CXX_COMPILER=afl-clang-fast++ > /dev/null
  env "$@" cmake --build "$dir" -j"$(nproc)" --target fuzz_harness > /dev/null
}
build "$root/build-fuzz"
build "$root/build-fuzz-asan" AFL_USE_ASAN=1 AFL_USE_UBSAN=1

out=$root/build-fuzz/out
seeds=$root/build-fuzz/seeds
rm -rf "$seeds"
"$here/seed.sh" "$seeds"
# The harness's private folders; one killed on a timeout cannot clean up.
export VENDALOR_FUZZ_TMP=$root/build-fuzz/tmp
mkdir -p "$VENDALOR_FUZZ_TMP" "$out"

export AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_NO_AFFINITY=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
asan_options="abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=256"
ubsan_options="halt_on_error=1:abort_on_error=1:symbolize=0"
for t in $targets; do
  in=$seeds/$t
  [ -d "$here/corpus/$t" ] && cp "$here/corpus/$t"/* "$in"/ 2> /dev/null || true
  # A new campaign starts afresh; keep.sh has kept what the last one found.
  rm -rf "$out/$t"
  mkdir -p "$out/$t"
  plain=$root/build-fuzz/tests/fuzz/fuzz_harness
  asan=$root/build-fuzz-asan/tests/fuzz/fuzz_harness
  timeout -s INT "$seconds" afl-fuzz -M main -i "$in" -o "$out/$t" -m 512 -t 2000 -- "$plain" "$t" @@ \
    > "$out/$t/main.log" 2>&1 &
  timeout -s INT "$seconds" afl-fuzz -S plain -i "$in" -o "$out/$t" -m 512 -t 2000 -- "$plain" "$t" @@ \
    > "$out/$t/plain.log" 2>&1 &
  ASAN_OPTIONS=$asan_options UBSAN_OPTIONS=$ubsan_options \
    timeout -s INT "$seconds" afl-fuzz -S asan -i "$in" -o "$out/$t" -m none -t 5000 -- "$asan" "$t" @@ \
    > "$out/$t/asan.log" 2>&1 &
done
wait
"$here/stats.sh"
