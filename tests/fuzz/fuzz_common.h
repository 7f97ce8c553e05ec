// What the fuzzing harnesses share: a private folder for each run, the
// fuzzed input split into the files it stands for, and a small machine.
#pragma once

#include <string>
#include <vector>

// Makes a private folder, moves into it and, when allowed, confines the
// process to it, so that fuzzed file names ("-o /x", "../y") cannot reach
// files outside it; the folder is removed when the process ends.
bool EnterFolder();

// Writes `text` to the file `name`; false when it cannot.
bool WriteFile(const std::string& name, const std::string& text);

// The input's parts, split at lines that read exactly "=====".
std::vector<std::string> Sections(const std::string& input);

// The lines of `text` as command-line words, at most kMaxWords of them.
constexpr std::size_t kMaxWords = 64;
std::vector<std::string> Words(const std::string& text);
