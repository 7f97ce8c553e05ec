#include <cstdio>
#include <new>
#include <stdexcept>

#include "base/kill.h"
#include "vendalor/pipeline.h"

// Memory that runs out anywhere, at any size, ends the run with the memory
// message and the fatal exit, never an abort.
int main(int argc, char** argv) {
  try {
    return RunVendalor(argc, argv);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  std::printf("Error in assigning memory (not enough space?)\n");
  Kill();
}
