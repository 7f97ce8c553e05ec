#include <cstdio>
#include <new>
#include <stdexcept>

#include "import.h"

// Memory that runs out ends the tool with a message and status 1, never an
// abort.
int main(int argc, char** argv) {
  try {
    return RunImport(argc, argv);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // The folder being written is put back as it was.
  const std::string unrestored = DiscardPendingOutput();
  if (unrestored.empty())
    std::fprintf(stderr, "vendalor-import: not enough memory to go on; nothing was written.\n");
  else
    std::fprintf(stderr,
                 "vendalor-import: not enough memory to go on; the earlier files of \"%s\" could not all be put "
                 "back: check the folder and import again.\n",
                 unrestored.c_str());
  return 1;
}
