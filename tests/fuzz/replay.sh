#!/usr/bin/env bash
# Replays every kept fuzzing input of one target through the harness:
#   replay.sh HARNESS TARGET SANITIZED FOLDER...
# SANITIZED is 1 when the harness was built with the sanitizers, else 0.
# An input passes when the run ends with status 0 or 1 (a complete run or one
# of the program's own stops), within the time limit, and with no sanitizer
# report. The sanitizers are given exit statuses of their own so that a
# report can never pass for the program's status 1.
set -u
harness=$1
target=$2
sanitized=$3
shift 3

export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0:exitcode=86:max_allocation_size_mb=256:allocator_may_return_null=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:exitcode=87:print_stacktrace=1"
# A plain build is held to a memory limit as well; under AddressSanitizer
# (which reserves a vast address space) the allocation limit above does it.
if [ "$sanitized" != 1 ]; then
  ulimit -v 2000000
fi

err=$(mktemp)
trap 'rm -f "$err"' EXIT
count=0
failed=0
for folder in "$@"; do
  [ -d "$folder" ] || continue
  for input in "$folder"/*; do
    [ -f "$input" ] || continue
    count=$((count + 1))
    timeout 30 "$harness" "$target" "$input" > /dev/null 2> "$err"
    status=$?
    if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
      echo "FAIL $input: exit status $status"
      head -20 "$err"
      failed=$((failed + 1))
    elif grep -q -E 'Sanitizer|runtime error' "$err"; then
      echo "FAIL $input: sanitizer report"
      head -20 "$err"
      failed=$((failed + 1))
    fi
  done
done
echo "$target: $count inputs replayed, $failed failed"
[ "$count" -gt 0 ] && [ "$failed" -eq 0 ]
