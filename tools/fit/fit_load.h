// Reading a run's data for the fit through the program's readers.
#pragma once

#include "fit/fit.h"

// Reads the parameter files and the options -m -e -i -K -L -N -H (and the
// other options of the program), checks them as the program does, reads the
// data file and recodes its alleles. Stops with the program's messages on
// anything the program refuses.
void LoadFitData(int argc, char** argv, FitData& d);
