// Small text-file helpers shared by the readers of vendalor-import.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// The longest line the importer's table readers take (the map, the sample,
// phenotype and covariate files, the lists of samples and markers, PLINK's
// .fam and .bim), line end not counted: 1 MiB. A longer line is no line of
// such a table; the import stops at it, naming its file and line.
constexpr std::size_t kMaxLineChars = std::size_t{1} << 20;

// The lines of a text file, plain or gzip-compressed, without their line
// ends (a carriage return before a line feed is dropped); false when the
// file cannot be opened. Damaged compressed data, and a line longer than
// kMaxLineChars, stop the import.
bool ReadTextLines(const std::string& path, std::vector<std::string>& lines);

// The words of a line, split at blanks, tabs and other white space.
std::vector<std::string> SplitWords(const std::string& line);

// True for a line to pass over: empty, only white space, or starting with '#'.
bool SkippableLine(const std::string& line);

// Whole-word conversions.
bool ParseWholeInt(const std::string& text, long long& value);
bool ParseWholeReal(const std::string& text, double& value);

// printf-style formatting into a string of any length.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints "Error: " and the formatted message and a line end, then ImportStop.
[[noreturn]] void ImportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Runs `before` once ahead of the next ImportError, before its message: a
// reader that has read ahead of the records it has checked reports a
// problem of an earlier record first (and stops there). An empty function
// clears it.
void SetBeforeImportError(std::function<void()> before);
