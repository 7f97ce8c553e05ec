// Estimates from other tools: global ancestry alone (--q), or a two-cluster
// ADMIXTURE run (.Q, .P with its .bim).
#pragma once

#include <string>

#include "fit/fit.h"

// Reads "sample q" per line (a header line allowed) and fixes the q of every
// individual that is not a reference individual. Samples are matched through
// "samples.tsv" when it exists (its "sample" column), else through the
// labels of the data file. With reference individuals listed in the file,
// the proportions are turned round when they give the references of code 2
// the smaller q. Stops with a message naming the file and line on any
// mismatch.
void ImportQ(FitData& d, const std::string& file, FitModel& m);

// Reads q from the .Q file (rows in data-file order) and the frequencies from
// the .P file, matched to the data file's loci and alleles through the
// marker table of vendalor-import (marker ID and allele letters). Fills m
// (the frequencies clamped to [1e-5, 1 - 1e-5]). Stops on any mismatch.
void ImportAdmixture(FitData& d, const std::string& qFile, const std::string& pFile, const std::string& bimFile,
                     const std::string& markerFile, FitModel& m);

// Swaps the clusters when the reference individuals of code 2 have the
// smaller mean q; then sets the references to their fixed q.
void OrientByReferences(const FitData& d, FitModel& m);
