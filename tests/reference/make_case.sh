#!/usr/bin/env bash
# Fills tests/cases/NAME/expected/ (stdout, status, files/) by running the
# Python reference on tests/cases/NAME/input with the words of
# tests/cases/NAME/args (one word per line, optional).
# Usage: tests/reference/make_case.sh NAME [NAME ...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cases=$here/../cases
[ $# -gt 0 ] || { echo "usage: $0 NAME [NAME ...]" >&2; exit 2; }
for name in "$@"; do
  case_dir=$cases/$name
  [ -d "$case_dir/input" ] || { echo "$name: no input/ folder" >&2; exit 2; }
  args=()
  if [ -f "$case_dir/args" ]; then
    while IFS= read -r word || [ -n "$word" ]; do args+=("$word"); done < "$case_dir/args"
  fi
  tmp=$(mktemp -d)
  set +e
  python3 "$here/vendalor_ref.py" "$case_dir/input" "$tmp/files" "${args[@]}" > "$tmp/stdout"
  status=$?
  set -e
  if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
    rm -rf "$tmp"
    echo "$name: the reference did not reproduce this run (status $status)" >&2
    exit 1
  fi
  rm -rf "$case_dir/expected"
  mkdir -p "$case_dir/expected"
  mv "$tmp/files" "$case_dir/expected/files"
  mv "$tmp/stdout" "$case_dir/expected/stdout"
  echo "$status" > "$case_dir/expected/status"
  rm -rf "$tmp"
  echo "$name: status $status, $(ls "$case_dir/expected/files" | wc -l) files"
done
