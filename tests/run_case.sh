#!/usr/bin/env bash
# Runs one end-to-end case: copies the case's input/ folder into a fresh
# folder, runs the program there with the words of "args" (one word per line),
# and compares standard output, the exit status and the files of the folder
# afterwards with expected/. expected/files/ holds every file the run creates
# or changes; every other file must be an unchanged input. A case may also
# hold setup.sh (see below).
set -u
prog=$1
case_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -d "$case_dir/input" ]; then
  cp -a "$case_dir/input/." "$work/"
fi
# An optional setup.sh makes inputs too large to keep in the case (or
# folders git cannot hold); it runs in the work folder before the program,
# and what it leaves there counts as input.
inputs=$case_dir/input
if [ -f "$case_dir/setup.sh" ]; then
  (cd "$work" && bash "$case_dir/setup.sh") || { echo "setup.sh failed"; exit 1; }
  inputs=$(mktemp -d)
  trap 'rm -rf "$work" "$inputs"' EXIT
  cp -a "$work/." "$inputs/"
fi
args=()
if [ -f "$case_dir/args" ]; then
  while IFS= read -r word || [ -n "$word" ]; do args+=("$word"); done < "$case_dir/args"
fi

(cd "$work" && "$prog" "${args[@]}" > "$work/.stdout" 2>/dev/null)
status=$?
fail=0

expected_status=$(cat "$case_dir/expected/status" 2>/dev/null || echo 0)
if [ "$status" != "$expected_status" ]; then
  echo "exit status $status, expected $expected_status"
  fail=1
fi
if ! cmp -s "$work/.stdout" "$case_dir/expected/stdout"; then
  echo "standard output differs:"
  diff "$case_dir/expected/stdout" "$work/.stdout" | head -40
  fail=1
fi

# Files the run should have written.
if [ -d "$case_dir/expected/files" ]; then
  while IFS= read -r -d '' f; do
    rel=${f#"$case_dir/expected/files/"}
    if [ ! -f "$work/$rel" ]; then
      echo "missing output file: $rel"
      fail=1
    elif [[ $rel == *_run.tsv ]]; then
      # The record's folder, times, thread count and input times belong to
      # the machine and the moment: an expected record holds "*" there.
      masked=$("$(dirname "$0")/mask_run_record.sh" "$work/$rel")
      if [ "$masked" != "$(cat "$f")" ]; then
        echo "run record differs: $rel"
        diff "$f" <(printf '%s\n' "$masked") | head -20
        fail=1
      fi
    elif ! cmp -s "$f" "$work/$rel"; then
      echo "output file differs: $rel"
      diff "$f" "$work/$rel" | head -20
      fail=1
    fi
  done < <(find "$case_dir/expected/files" -type f -print0)
fi

# Everything else in the folder must be an input, unchanged; the record of a
# complete run (*_run.tsv) is compared only where the case expects one.
while IFS= read -r -d '' f; do
  rel=${f#"$work/"}
  [ "$rel" = ".stdout" ] && continue
  case $rel in *_run.tsv) [ -f "$case_dir/expected/files/$rel" ] || continue ;; esac
  [ -f "$case_dir/expected/files/$rel" ] && continue
  if [ ! -f "$inputs/$rel" ]; then
    echo "unexpected file left by the run: $rel"
    fail=1
  elif ! cmp -s "$f" "$inputs/$rel"; then
    echo "input file changed by the run: $rel"
    fail=1
  fi
done < <(find "$work" -type f -print0)

exit $fail
