// The common fatal exit of the run.
#pragma once

// Prints the closing line "Exiting the program due to error(s) listed
// above." and ends the process with status 1. Never returns.
[[noreturn]] void Kill();
