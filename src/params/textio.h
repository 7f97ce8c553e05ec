// Reading input files as text: a carriage return directly followed by a line
// feed reads as the line feed alone; any other carriage return is an ordinary
// character.
#pragma once

#include <cstdio>
#include <string>

// One character of a text stream, or EOF.
int TextGetc(std::FILE* stream);

// Opens an input file for reading, or returns nullptr. Only a regular file
// is an input file: the system would open a directory and every read would
// fail, so that it would pass for an empty file; a pipe could not be read a
// second time and a device may never end.
std::FILE* OpenInputFile(const std::string& name);

// After OpenInputFile refused `name` for being a pipe, a device or another
// special file: one line that says so and what to do (nothing otherwise).
void ExplainRefusedInput(const std::string& name);
