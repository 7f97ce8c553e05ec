// Field widths of the data file: the characters the reader keeps of a
// label, of a marker name and of any other value (an allele code, a map
// distance, a phase probability). The simulator, the importer and the report
// write and show the data file within them.
#pragma once

constexpr int kLabelChars = 11;
constexpr int kMarkerNameChars = 14;
constexpr int kValueChars = 9;
