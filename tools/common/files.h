// Checks the tools make before reading a file.
#pragma once

#include <string>

// "" when `path` does not exist or is a regular file; otherwise the end of
// a message after the file's name: that it is a folder, a pipe or FIFO, a
// device or a socket, not a regular file. Such a file would be read as empty (a folder), never end (a
// device) or hold the reader until some other program writes (a FIFO), so
// every reader of the tools refuses it before opening it.
std::string NotRegularFile(const std::string& path);
