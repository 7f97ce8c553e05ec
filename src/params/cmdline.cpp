#include "params/cmdline.h"

#include <cstdio>
#include <cstring>

#include "base/kill.h"

namespace {

// Options followed by exactly one value word, which may itself begin with
// '-' (a negative number, or a name such as "-K" for "-o").
const char* const kValueOptions[] = {"-i", "-o", "-K", "-L", "-N", "-T", "-R", "-H", "-X", "--threads"};
// The parameter file options take the words after them up to the first one
// that begins with '-'.
const char* const kNameOptions[] = {"-m", "-e"};

template <std::size_t N>
bool OneOf(const char* word, const char* const (&list)[N]) {
  for (const char* option : list)
    if (std::strcmp(word, option) == 0) return true;
  return false;
}

}  // namespace

CommandLineRequest RequestOnCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return CommandLineRequest::Help;
    if (std::strcmp(argv[i], "--version") == 0) return CommandLineRequest::Version;
  }
  return CommandLineRequest::Run;
}

void CheckOptionWords(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (word[0] != '-') continue;
    if (OneOf(word, kValueOptions) || OneOf(word, kNameOptions)) continue;
    if (i > 1 && OneOf(argv[i - 1], kValueOptions)) continue;
    std::printf("Unknown option \"%s\" (see vendalor --help).\n", word);
    Kill();
  }
}

const char* ThreadsOption(int argc, char** argv) {
  const char* value = nullptr;
  // As for the other options, "--threads" as the last word is ignored.
  for (int i = 1; i < argc - 1; ++i)
    if (std::strcmp(argv[i], "--threads") == 0) value = argv[i + 1];
  return value;
}
