#!/usr/bin/env bash
# The layers of the source tree stay apart, every source file is built, and
# the program carries none of the plain reference recursions.
# Usage: layout_check.sh SOURCE_DIR VENDALOR
set -u
root=$1
vendalor=$2
cd "$root" || exit 1
status=0
fail() { echo "FAIL: $*"; status=1; }

# Includes of a folder's files that name one of the given folders.
includes_of() {  # folder pattern
  grep -rn -E "#include \"($2)/" "$1" 2>/dev/null
}

# The engine takes every input as an argument: it sees no run parameter and
# no stage.
hits=$(includes_of src/engine 'params|vendalor|datain|parser|base')
[ -z "$hits" ] || fail "the engine includes a run parameter or a stage:"$'\n'"$hits"
# The ground and the readers know nothing of the stages or the engine.
for folder in src/base src/params src/datain src/parser src/ran; do
  hits=$(includes_of "$folder" 'vendalor|engine')
  [ -z "$hits" ] || fail "$folder includes a stage or the engine:"$'\n'"$hits"
done
hits=$(includes_of src/ran 'params|base|datain|parser')
[ -z "$hits" ] || fail "the random source includes another folder:"$'\n'"$hits"

# The ranks of an MPI job are the program's alone: only its entry point
# starts them, and they see nothing but the engine's view of a cluster.
hits=$(grep -rln '#include "mpi/' src | grep -v -x -e src/main.cpp -e 'src/mpi/.*')
[ -z "$hits" ] || fail "only src/main.cpp may include the MPI ranks:"$'\n'"$hits"
hits=$(includes_of src/mpi 'params|vendalor|datain|parser|base|ran')
[ -z "$hits" ] || fail "the MPI ranks include a run parameter or a stage:"$'\n'"$hits"

# Every source file is listed in a CMakeLists.txt, so none is left out of the
# build unseen.
listed=$(cat $(git ls-files '*CMakeLists.txt' 2>/dev/null || find . -name CMakeLists.txt))
for f in $(git ls-files 'src/*.cpp' 'tools/*.cpp' 'tests/unit/*.cpp' 'bench/*.cpp' 'tests/fuzz/*.cpp' 2>/dev/null); do
  base=${f##*/}
  grep -q -F "$base" <<< "$listed" || fail "$f is not listed in any CMakeLists.txt"
done

# The program runs the batch engine only.
if command -v nm > /dev/null; then
  hits=$(nm -C "$vendalor" | grep -E ' (MyHMM|MyForward|MyBackward|MyConditional|SimulateData)\(' )
  [ -z "$hits" ] || fail "the program holds a reference recursion:"$'\n'"$hits"
fi
exit $status
