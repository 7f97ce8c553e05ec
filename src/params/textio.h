// Reading input files as text: a carriage return directly followed by a line
// feed reads as the line feed alone; any other carriage return is an ordinary
// character.
#pragma once

#include <cstdio>
#include <string>

// One character of a text stream, or EOF.
int TextGetc(std::FILE* stream);

// Opens an input file for reading, or returns nullptr. A directory is no
// input file: the system would open it and every read would fail, so that it
// would pass for an empty file.
std::FILE* OpenInputFile(const std::string& name);
