# Sourced by run.sh and keep.sh: the harness executable of each target.
harness_of() {
  case $1 in
    params | data | result | estimates) echo fuzz_harness ;;
    *) echo fuzz_tools ;;
  esac
}
