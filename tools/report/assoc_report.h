// The report on the results of vendalor-assoc (OUTFILE_assoc.tsv and, when
// null replicates were run, OUTFILE_assoc_extremes.tsv): the genome-wide
// thresholds, the independent peaks and the plot along the genome, made by
// the same analysis and plot as the report on the program's statistics.
#pragma once

#include <string>
#include <vector>

#include "report/analysis.h"
#include "report/report.h"

// Takes "--assoc" out of the command-line words; true when it was there.
bool TakeAssocOption(int& argc, char** argv);

// The association results as a report's statistic: the signed t (or score z)
// per locus, the mean dosage over 2 as the mean ancestry from the first
// population, and the replicates' extremes. False with `message` naming the
// file and line when a file cannot be used.
bool ReadAssocResults(const std::string& table, const std::string& extremes, int numLoci, ReportData& d,
                      std::string& statistic, std::string& message);

// The whole report on the association results of the run in the folder
// (the parameters already read); returns the exit status.
int ReportAssociation(const ReportOptions& options);
