/*
 * Reads text files into lines, cuts lines into words, turns whole strings into numbers, and
 * formats and reports errors. A file that cannot be opened comes back as false, while an overlong
 * line or damaged data ends in ImportError. That function first runs a hook held in this file's
 * one shared variable, set through SetBeforeImportError, then prints its message and calls
 * ImportStop.
 */
#include "textfile.h"

#include <htslib/bgzf.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "import.h"

bool ReadTextLines(const std::string& path, std::vector<std::string>& lines) {
  // BGZF reads plain text as well as gzip and bgzip data.
  BGZF* in = bgzf_open(path.c_str(), "r");
  if (in == nullptr) return false;
  // Cleared only once the file is open, so a failed open leaves the caller's lines as they were.
  lines.clear();
  // Read in chunks and cut into lines here, so that a line over the bound is
  // refused as soon as it crosses it, before it is held whole.
  std::string line;
  char chunk[65536];
  ssize_t got;
  while ((got = bgzf_read(in, chunk, sizeof chunk)) > 0) {
    const char* at = chunk;
    const char* const end = chunk + got;
    while (at < end) {
      const char* feed = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      const char* stop = feed != nullptr ? feed : end;
      // `line` may hold a beginning from earlier chunks, so both parts count; exactly
      // kMaxLineChars still passes.
      if (line.size() + static_cast<std::size_t>(stop - at) > kMaxLineChars) {
        bgzf_close(in);
        ImportError(
            "line %zu of \"%s\" is longer than %zu characters; no table the importer reads has lines that long.",
            lines.size() + 1, path.c_str(), kMaxLineChars);
      }
      line.append(at, stop);
      // The line goes on in the next chunk, which is appended to what `line` holds.
      if (feed == nullptr) break;
      // Tested on the joined line, so a carriage return that ended the previous chunk is dropped
      // too.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      line.clear();
      at = feed + 1;
    }
  }
  bgzf_close(in);
  if (got < 0) ImportError("\"%s\" cannot be read to its end (its compressed data are damaged).", path.c_str());
  // A last line without a line feed still counts: "a\nb" gives two lines, "a\n" only one.
  if (!line.empty()) {
    if (line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return true;
}

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::size_t k = 0;
  while (k < line.size()) {
    while (k < line.size() && std::isspace(static_cast<unsigned char>(line[k]))) ++k;
    std::size_t start = k;
    while (k < line.size() && !std::isspace(static_cast<unsigned char>(line[k]))) ++k;
    // After trailing white space `start` equals `k`, so no empty word is added.
    if (k > start) words.push_back(line.substr(start, k - start));
  }
  return words;
}

bool SkippableLine(const std::string& line) {
  for (char c : line) {
    // Reached past leading white space too: "  # x" is skipped, "a # x" is not.
    if (c == '#') return true;
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool ParseWholeInt(const std::string& text, long long& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  // "12x" fails on `end`, an overflow on errno; `value` is overwritten even then.
  return *end == '\0' && errno == 0;
}

bool ParseWholeReal(const std::string& text, double& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // strtod accepts "inf" and "nan", so only isfinite refuses them.
  return *end == '\0' && errno == 0 && std::isfinite(value);
}

std::string Format(const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  // The measuring pass uses up `args`, so the writing pass needs its own copy.
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

namespace {
std::function<void()> beforeError;
}  // namespace

void SetBeforeImportError(std::function<void()> before) { beforeError = std::move(before); }

void ImportError(const char* format, ...) {
  // Taken out first, so that a problem it reports itself stops at once.
  if (beforeError) {
    std::function<void()> before = std::move(beforeError);
    // A moved-from std::function may still hold a target; emptying it keeps a nested ImportError
    // from running the hook again.
    beforeError = nullptr;
    before();
  }
  // What was printed so far comes first on a terminal that shows both.
  std::fflush(stdout);
  std::fprintf(stderr, "Error: ");
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, "\n");
  ImportStop();
}
