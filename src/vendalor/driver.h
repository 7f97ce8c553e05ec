// Run driver services: the banner, the option checks, the thread setting
// and the model checks of the scan.
#pragma once

#include <cstdio>

#include "base/kill.h"

// Version text shown in the banner.
extern const char* const kVersionText;

// Prints the start-up banner on `stream` and flushes it.
void Welcome(std::FILE* stream);

// Rejects unsupported combinations of run parameters (first fatal rule only);
// prints the two warnings and may clear SITEBYSITE.
void CheckParamCombinations();

// The number of threads the scan runs on: `option` (the value of
// --threads) when given, else the environment variable VENDALOR_THREADS,
// else every CPU the process may use (1 runs the whole scan on the calling
// thread). Any other value than a positive whole number stops the run with a
// message naming the option or the variable and the value.
int ThreadSetting(const char* option = nullptr);

// The unphased model needs both copies of a diploid: stops the run with a
// message otherwise.
void RequireDiploid();

// The model checks of the HMM and the simulation, made once per stage that
// runs any: the scan models two populations, the unphased model diploids.
void CheckScanModel();
