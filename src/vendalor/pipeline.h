// The whole run, stage by stage.
#pragma once

// Runs the program; returns the exit status of a complete run (0).
int RunVendalor(int argc, char** argv);
