// Reading input files as text: a carriage return directly followed by a line
// feed reads as the line feed alone; any other carriage return is an ordinary
// character.
#pragma once

#include <cstdio>

// One character of a text stream, or EOF.
int TextGetc(std::FILE* stream);
