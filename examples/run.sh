#!/usr/bin/env bash
# Runs the scan on the example data in a scratch folder (the repository stays
# clean), then the report. Usage: examples/run.sh BUILD_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vendalor-example-XXXXXX")
cp -a "$here/data/." "$work/"
cd "$work"
echo "Running the example in $work"
"$build/bin/vendalor"
if [ -x "$build/bin/vendalor-report" ]; then
  "$build/bin/vendalor-report"
fi
echo
echo "Results are in $work"
