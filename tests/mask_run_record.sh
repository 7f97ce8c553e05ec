#!/usr/bin/env bash
# Prints a run record (OUTFILE_run.tsv) with what belongs to the machine and
# the moment replaced by "*": the folder, the start and end times, the thread
# count and the modification times of the inputs; the program's own folder
# is dropped from the command.
# Usage: mask_run_record.sh RECORD
awk -F '\t' 'BEGIN { OFS = "\t" }
  $1 == "run" && ($2 == "folder" || $2 == "started" || $2 == "finished" || $2 == "threads") { $3 = "*" }
  $1 == "run" && $2 == "command" { sub(/^[^ ]*\//, "", $3) }
  $1 == "input" { sub(/, modified .*/, ", modified *", $4) }
  { print }' "$1"
