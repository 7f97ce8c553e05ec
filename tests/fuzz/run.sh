#!/usr/bin/env bash
# Fuzzing campaigns, one per target, all at once in the background:
#   run.sh SECONDS [TARGET...]
# (targets: params data result estimates of the program's harness, and vcf
# plink map fit-q fit-admixture report of the tools' harness)
# Each target gets three AFL++ instances: a main one and a second plain one on
# the plain instrumented harness, and one on the harness built with
# AddressSanitizer and UndefinedBehaviorSanitizer. VENDALOR_FUZZ_INSTANCES
# names the instances instead ("main", "main plain", "asan", "plain2", ...:
# any name but main and asan is a further plain one) on a shared machine; the
# builds use VENDALOR_FUZZ_JOBS compilers (4 unless told); VENDALOR_FUZZ_RESUME=1
# resumes the last campaigns. They start from the kept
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
targets=${*:-params data result estimates vcf plink map fit-q fit-admixture report}
instances=${VENDALOR_FUZZ_INSTANCES:-main plain asan}
has() { case " $instances " in *" $1 "*) return 0 ;; esac; return 1; }

"$here/setup.sh"
. "$here/targets.sh"

build() {  # build DIR COMPILER [environment...]
  local dir=$1 compiler=$2
  shift 2
  env "$@" cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVENDALOR_FUZZ=ON \
    -DCMAKE_CXX_COMPILER="$compiler" > /dev/null
  env "$@" cmake --build "$dir" -j"${VENDALOR_FUZZ_JOBS:-4}" --target fuzz_harness fuzz_tools > /dev/null
}
# keep.sh minimises with the plain build, so it is built in every case.
build "$root/build-fuzz" afl-clang-fast++
# The sanitizer build goes through AFL++'s GCC mode: clang with both
# sanitizers takes the better part of an hour on the HMM kernels, GCC a few
# minutes. Its edges differ from the plain build's, which matters not: the
# instances share inputs, not coverage maps.
if has asan; then
  build "$root/build-fuzz-asan" afl-g++ AFL_USE_ASAN=1 AFL_USE_UBSAN=1
fi

out=$root/build-fuzz/out
mkdir -p "$out"
# Seeds of this campaign alone, so that campaigns of other targets can run
# beside it.
seeds=$(mktemp -d -p "$out" seeds.XXXXXX)
trap 'rm -rf "$seeds"' EXIT
"$here/seed.sh" "$seeds"
# The harness's private folders; one killed on a timeout cannot clean up.
export VENDALOR_FUZZ_TMP=$root/build-fuzz/tmp
mkdir -p "$VENDALOR_FUZZ_TMP" "$out"

export AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_NO_AFFINITY=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
asan_options="abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=256"
ubsan_options="halt_on_error=1:abort_on_error=1:symbolize=0"
for t in $targets; do
  in=$seeds/$t
  mkdir -p "$in"
  [ -d "$here/corpus/$t" ] && cp "$here/corpus/$t"/* "$in"/ 2> /dev/null || true
  # A new campaign starts afresh; keep.sh has kept what the last one found.
  # VENDALOR_FUZZ_RESUME=1 resumes the last campaign instead (after a
  # rebuild of the harness, say), from its queues.
  if [ "${VENDALOR_FUZZ_RESUME:-0}" = 1 ] && [ -d "$out/$t" ]; then
    in=-
  else
    rm -rf "$out/$t"
    mkdir -p "$out/$t"
  fi
  # An instance new to a resumed campaign starts from the main one's queue.
  from() { if [ "$in" = - ] && [ ! -d "$out/$t/$1" ]; then echo "$out/$t/main/queue"; else echo "$in"; fi; }
  plain=$root/build-fuzz/bin/$(harness_of "$t")
  asan=$root/build-fuzz-asan/bin/$(harness_of "$t")
  for inst in $instances; do
    case $inst in
      main) mode="-M main" ;;
      *) mode="-S $inst" ;;
    esac
    if [ "$inst" = asan ]; then
      # shellcheck disable=SC2086
      ASAN_OPTIONS=$asan_options UBSAN_OPTIONS=$ubsan_options \
        timeout -s INT "$seconds" afl-fuzz $mode -i "$(from "$inst")" -o "$out/$t" -m none -t 5000 -- "$asan" "$t" @@ \
        >> "$out/$t/$inst.log" 2>&1 &
    else
      # shellcheck disable=SC2086
      timeout -s INT "$seconds" afl-fuzz $mode -i "$(from "$inst")" -o "$out/$t" -m 512 -t 2000 -- "$plain" "$t" @@ \
        >> "$out/$t/$inst.log" 2>&1 &
    fi
  done
done
wait
"$here/stats.sh"
