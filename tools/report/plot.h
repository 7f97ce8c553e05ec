// The plot of a run along the genome, as SVG: one panel per statistic with
// its genome-wide thresholds, a panel of genome-wide p-values and one of the
// mean ancestry of cases and controls.
#pragma once

#include <string>

#include "report/analysis.h"

std::string ReportPlot(const ReportData& d, const Analysis& a);

// Writes `png` from `svg` with rsvg-convert when it is on the machine.
// Returns false when there is no converter (`message` says so) or it failed.
bool ConvertToPng(const std::string& svg, const std::string& png, std::string& message);
