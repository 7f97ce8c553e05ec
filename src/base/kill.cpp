/*
 * Ends the run through std::exit, so registered atexit handlers still run.
 */
#include "base/kill.h"

#include <cstdio>
#include <cstdlib>

void Kill() {
  std::printf("\nExiting the program due to error(s) listed above.\n\n");
  std::exit(1);
}
