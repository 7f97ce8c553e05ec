#!/usr/bin/env bash
# Runs a case under a pseudo-terminal (with `script`): standard output must be
# exactly what a run without a terminal prints, and the progress line must
# appear on standard error, which is the terminal.
set -u
prog=$1
case_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/plain" "$work/tty"
cp -a "$case_dir/input/." "$work/plain/"
cp -a "$case_dir/input/." "$work/tty/"

(cd "$work/plain" && "$prog" > "$work/plain.out" 2> "$work/plain.err")
script -qec "cd '$work/tty' && '$prog' > '$work/tty.out'" "$work/typescript" > /dev/null 2>&1

fail=0
if ! cmp -s "$work/plain.out" "$work/tty.out"; then
  echo "standard output under a terminal differs from a plain run"
  diff "$work/plain.out" "$work/tty.out" | head -20
  fail=1
fi
if [ -s "$work/plain.err" ]; then
  echo "a run without a terminal wrote to standard error"
  fail=1
fi
if ! grep -q "Extreme-value replicates: " "$work/typescript"; then
  echo "no progress line on the terminal"
  fail=1
fi
exit $fail
