// Checks the tools make before reading a file.
#pragma once

#include <string>

// "" when `path` does not exist or is a regular file; otherwise the end of
// a message after the file's name: that it is a folder, a pipe or FIFO, a
// device or a socket, not a regular file. Such a file would be read as empty (a folder), never end (a
// device) or hold the reader until some other program writes (a FIFO), so
// every reader of the tools refuses it before opening it.
std::string NotRegularFile(const std::string& path);

#include <cstddef>
#include <iosfwd>

// The longest line the tools' readers of text tables take, line end not
// counted, and the longest value of a series file: 1 MiB. No table the
// tools read has lines near that long (the widest, a row of a .Q or .P
// file, holds one number per cluster); a longer one is a file without line
// ends or not a table at all, and the reader stops at it rather than hold
// it in memory whole.
constexpr std::size_t kMaxLineChars = std::size_t{1} << 20;

enum class LineRead { Line, End, TooLong };

// The next line of `in` into `line`, without its line feed (a carriage
// return before it is kept, as std::getline keeps it): Line, or End when
// nothing is left, or TooLong as soon as the line passes kMaxLineChars (the
// rest of it is not read).
LineRead ReadBoundedLine(std::istream& in, std::string& line);

// What the whole file is cut into when its pieces are held to
// kMaxLineChars: lines, or the values of a series (runs of characters other
// than blanks, tabs and line ends).
enum class TextPiece { Line, Value };

// The whole file `path` into `text`; false when it cannot be opened. The
// read stops at the first piece longer than kMaxLineChars and gives its
// number in `tooLong` (lines counted from 1 with the empty ones, values from
// 1); `tooLong` is 0 when every piece is within the bound.
bool ReadBoundedFile(const std::string& path, TextPiece piece, std::string& text, long& tooLong);
