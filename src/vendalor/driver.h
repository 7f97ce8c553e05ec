// Run driver services: banner, the common fatal exit, option checks.
#pragma once

#include <cstdio>

// Version text shown in the banner.
extern const char* const kVersionText;

// Prints the start-up banner on `stream` and flushes it.
void Welcome(std::FILE* stream);

// The common fatal exit: closing line, exit status 1. Never returns.
[[noreturn]] void Kill();

// Rejects unsupported combinations of run parameters (first fatal rule only);
// prints the two warnings and may clear SITEBYSITE.
void CheckParamCombinations();
