// vendalor-report: the report on a finished run, in the run's folder.
#include <cstdio>
#include <new>
#include <stdexcept>

#include "report/report.h"

// Memory that runs out ends the tool with a message and status 1, never an
// abort.
int main(int argc, char** argv) {
  try {
    return RunReport(argc, argv);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  std::fprintf(stderr, "vendalor-report: not enough memory to go on; nothing more was written.\n");
  return 1;
}
