#include "textfile.h"

#include <htslib/bgzf.h>
#include <htslib/kstring.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "import.h"

bool ReadTextLines(const std::string& path, std::vector<std::string>& lines) {
  // BGZF reads plain text as well as gzip and bgzip data.
  BGZF* in = bgzf_open(path.c_str(), "r");
  if (in == nullptr) return false;
  lines.clear();
  kstring_t line = {0, 0, nullptr};
  int ret;
  while ((ret = bgzf_getline(in, '\n', &line)) >= 0) {
    std::size_t n = line.l;
    if (n > 0 && line.s[n - 1] == '\r') --n;
    lines.emplace_back(line.s, n);
  }
  free(line.s);
  bgzf_close(in);
  if (ret < -1) ImportError("\"%s\" cannot be read to its end (its compressed data are damaged).", path.c_str());
  return true;
}

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::size_t k = 0;
  while (k < line.size()) {
    while (k < line.size() && std::isspace(static_cast<unsigned char>(line[k]))) ++k;
    std::size_t start = k;
    while (k < line.size() && !std::isspace(static_cast<unsigned char>(line[k]))) ++k;
    if (k > start) words.push_back(line.substr(start, k - start));
  }
  return words;
}

bool SkippableLine(const std::string& line) {
  for (char c : line) {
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
  return *end == '\0' && errno == 0;
}

bool ParseWholeReal(const std::string& text, double& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return *end == '\0' && errno == 0 && std::isfinite(value);
}

std::string Format(const char* format, ...) {
  va_list args, again;
  va_start(args, format);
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
