// The words of the command line that are not run parameters: the requests
// for help and for the version, the thread count, and the check that every
// word beginning with '-' is an option or an option's value.
#pragma once

enum class CommandLineRequest { Run, Help, Version };

// The first of "-h", "--help" and "--version" anywhere on the line, or Run.
CommandLineRequest RequestOnCommandLine(int argc, char** argv);

// Stops the run through Kill at the first word that begins with '-' and is
// neither an option of the program nor the value of the option before it.
void CheckOptionWords(int argc, char** argv);

// The value of the last "--threads", or nullptr when there is none.
const char* ThreadsOption(int argc, char** argv);
