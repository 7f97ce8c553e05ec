// Complete-or-nothing output files: each file is written under a temporary
// name in its own folder and renamed over its final name only when complete,
// so an interrupted or failed run never leaves a truncated result, and an
// earlier run's file survives until its replacement is complete.
#pragma once

#include <cstdio>
#include <string>

struct PendingFile {
  std::FILE* file = nullptr;  // open for writing while pending
  std::string path;           // the final name
  std::string temp;           // the temporary name
};

// Opens a temporary file beside `path`; false when it cannot be created.
bool BeginFile(PendingFile& f, const std::string& path);

// Closes the temporary file and renames it over the final name; false (and
// the temporary file removed) when writing, closing or renaming failed.
bool CommitFile(PendingFile& f);

// The two halves of CommitFile, for a set of files that replaces an earlier
// set only as a whole: FinishFile writes the temporary file to disk and
// closes it (it stays pending, and is removed if the process ends first);
// PublishFile renames it over the final name.
bool FinishFile(PendingFile& f);
bool PublishFile(PendingFile& f);

// Closes and removes the temporary file.
void AbandonFile(PendingFile& f);

// Removes the temporary files of `path` that a killed process left behind
// (`path` followed by "." and six letters or digits), if they are plain
// files of this user.
void RemoveStaleTemps(const std::string& path);
