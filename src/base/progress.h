// A progress line on standard error, kept up to date while the bootstrap and
// the extreme-value replicates run; shown only when standard error is a
// terminal, so standard output and logs stay exactly as they are.
#pragma once

// Starts a stage of `total` units (individuals or replicates) named `what`.
void ProgressBegin(const char* what, const char* unit, long total);

// Reports `done` units finished; redraws at most a few times a second.
void ProgressUpdate(long done);

// Clears the line at the end of the stage.
void ProgressEnd();
