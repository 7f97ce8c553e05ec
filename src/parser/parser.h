// The clustering-output converter: name + "_f" into the estimates file
// name + "_ests".
#pragma once

#include <string>

// Returns when the conversion is complete; ends the process with status 1 on
// any failure.
void parsePlovenOut(const std::string& name);
