// Reading input files as text: a carriage return directly followed by a line
// feed reads as the line feed alone; any other carriage return is an ordinary
// character.
#pragma once

#include <cstdio>
#include <string>

// One character of a text stream, or EOF. Every stream is read by one
// thread at a time, so the characters are taken without the stream's lock;
// inline, since every character of every input comes through here.
inline int TextGetc(std::FILE* stream) {
  int c = getc_unlocked(stream);
  if (c != '\r') return c;
  int next = getc_unlocked(stream);
  if (next == '\n') return '\n';
  if (next != EOF) std::ungetc(next, stream);
  return '\r';
}

// Opens an input file for reading, or returns nullptr. Only a regular file
// is an input file: the system would open a directory and every read would
// fail, so that it would pass for an empty file; a pipe could not be read a
// second time and a device may never end.
std::FILE* OpenInputFile(const std::string& name);

// After OpenInputFile refused `name` for being a pipe, a device or another
// special file: one line that says so and what to do (nothing otherwise).
void ExplainRefusedInput(const std::string& name);
