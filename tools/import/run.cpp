// The import from start to end: options, samples, markers, map, filters,
// the output folder and the console summary.
#include <htslib/hts.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "import.h"
#include "textfile.h"
#include "vendalor/driver.h"

// Ends the tool with status 1 after an error. std::exit does not unwind the callers, so their
// destructors do not run and the pending output must be taken back here first; the result also
// decides which message is true. Standard output is flushed before the message so that the lines
// already printed come ahead of it when both streams share a terminal or log.
void ImportStop() {
  const std::string unrestored = DiscardPendingOutput();
  std::fflush(stdout);
  if (unrestored.empty())
    std::fprintf(stderr, "\nvendalor-import stopped; nothing was written.\n");
  else
    std::fprintf(stderr,
                 "\nvendalor-import stopped; the earlier files of \"%s\" could not all be put back: check the "
                 "folder (it may hold new and earlier files side by side) and import again.\n",
                 unrestored.c_str());
  std::exit(1);
}

namespace {

// Indexed by a marker's Skip value, so the entries must keep the order of the reasons; one missing
// at the end would be a null pointer given to printf. The empty texts belong to kept markers and
// to the two rate filters, whose lines PrintSkipCounts builds with the option's value.
const char* const kReasonConsole[kNumSkipReasons] = {
    "",
    "with a symbolic or '*' allele",
    "with more than two alleles",
    "not SNPs (indels and other alleles longer than one base; --keep-indels keeps them)",
    "with a FILTER other than PASS (--pass-only)",
    "at position 0 or a negative position",
    "exact copies of an earlier record at their position (the first copy is written)",
    "at a duplicate position",
    "not in the genetic map",
    "",
    "monomorphic in the kept samples",
    "",
    "thinned"};

const char* Plural(long n, const char* one, const char* many) { return n == 1 ? one : many; }

// Warns when the written markers are too dense for the model: a mean
// spacing below 0.2 cM, or more than a quarter of neighbouring pairs closer
// than 0.05 cM.
void WarnIfDense(const ImportData& data) {
  // Pairs are formed between written markers that follow each other, whatever was skipped between
  // them. This needs data.Markers in map order within each chromosome, otherwise d could be
  // negative and count as close.
  long pairs = 0, close = 0;
  double sum = 0;
  const MarkerRecord* before = nullptr;
  for (const MarkerRecord& m : data.Markers) {
    if (m.Skip != kKept) continue;
    if (before != nullptr && before->Chrom == m.Chrom) {
      const double d = m.Cm - before->Cm;
      ++pairs;
      sum += d;
      close += d < 0.05;
    }
    before = &m;
  }
  // Without two neighbouring written markers on one chromosome there is no distance to judge, and
  // the divisions below would be by zero.
  if (pairs == 0) return;
  const double mean = sum / static_cast<double>(pairs);
  const double closeShare = static_cast<double>(close) / static_cast<double>(pairs);
  // Either sign is enough for the warning. Markers at 0, 0.01, 1 and 2 cM have a mean spacing of
  // 0.67 cM, but 1 of their 3 pairs is close, a share of 0.33, so the warning is printed.
  if (mean >= 0.2 && closeShare <= 0.25) return;
  std::printf(
      "Warning: the written markers are dense: their mean spacing is %.3g cM and %.0f%% of neighbouring "
      "pairs are closer than 0.05 cM. The scan's model takes neighbouring markers as independent given "
      "the ancestry; dense markers are correlated within each ancestral population, so the model counts "
      "the same information several times and its posteriors become overconfident. Thin them at import, "
      "for example with --thin 0.5 (at most one marker per 0.5 cM).\n",
      mean, 100.0 * closeShare);
}

// A marker carries one Skip value, so the reason lines add up to the skipped total. With 1000
// records read, 200 outside the selection and 650 kept, data.Markers holds 800 and 150 are
// skipped.
void PrintSkipCounts(const ImportOptions& opts, const ImportData& data) {
  long count[kNumSkipReasons] = {};
  for (const MarkerRecord& m : data.Markers) ++count[m.Skip];
  long skipped = static_cast<long>(data.Markers.size()) - count[kKept];
  std::printf("Markers: %ld read, %ld outside the selection, %zu selected, %ld skipped%s\n", data.RecordsRead,
              data.NotSelected, data.Markers.size(), skipped, skipped > 0 ? ":" : ".");
  // Only the reasons that apply, in the order they are tested.
  for (int r = kKept + 1; r < kNumSkipReasons; ++r) {
    if (count[r] == 0) continue;
    if (r == kThinned)
      std::printf("  %8ld  thinned to one per %g cM\n", count[r], opts.ThinCm);
    else if (r == kMissingRate)
      std::printf("  %8ld  missing in more than %g%% of the kept samples (--geno %g)\n", count[r], 100.0 * opts.Geno,
                  opts.Geno);
    else if (r == kMinorAllele)
      std::printf("  %8ld  with a minor allele frequency below %g (--maf)\n", count[r], opts.Maf);
    else
      std::printf("  %8ld  %s\n", count[r], kReasonConsole[r]);
  }
}

}  // namespace

// Runs the import in a fixed order: sample IDs, kept samples, marker selection, map, genotypes,
// filters, summary, output. The steps hand their results on in one ImportData, so a step may run
// only after those that fill what it reads. Bad options return 1 from here, while later problems
// found here go through ImportError.
int RunImport(int argc, char** argv) {
  // htslib's own reports are switched off; every problem is reported here
  // instead, on standard error, with the file and line.
  hts_set_log_level(HTS_LOG_OFF);
  // The whole command line is searched first, so --help also answers when other options are wrong
  // or incomplete.
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--help") == 0 || std::strcmp(argv[k], "-h") == 0) {
      PrintImportUsage();
      return 0;
    }
    if (std::strcmp(argv[k], "--version") == 0) {
      std::printf("vendalor-import %s\n", kVersionText);
      return 0;
    }
  }
  ImportOptions opts;
  if (!ParseImportOptions(argc, argv, opts)) return 1;

  ImportData data;
  if (!opts.VcfFile.empty()) {
    ReadVcfSamples(opts.VcfFile, data);
  } else {
    ReadFamFile(opts.BedPrefix + ".fam", data);
    // ReadVcfSamples sets these two fields itself and ReadFamFile does not. They must be set
    // before SelectSamples, which names the genotype file in its messages.
    data.GenotypeFile = opts.BedPrefix + ".bed";
    data.PlinkInput = true;
  }
  // Must come before the genotypes are read: ReadPlinkGenotypes stores codes for the samples in
  // data.Kept only and sizes its slots by their number.
  SelectSamples(opts, data);
  MarkerSelection sel;
  ReadMarkerSelection(opts, sel);

  std::printf("vendalor-import: %s \"%s\", %zu samples, %zu kept.\n", data.PlinkInput ? "PLINK fileset" : "VCF/BCF",
              data.PlinkInput ? opts.BedPrefix.c_str() : opts.VcfFile.c_str(), data.SampleIds.size(), data.Kept.size());
  for (const std::string& note : data.Notes) std::printf("%s\n", note.c_str());
  GeneticMap gmap;
  if (!opts.MapFiles.empty()) gmap = ReadGeneticMaps(opts.MapFiles, opts.MapFormat);
  if (data.PlinkInput)
    ReadPlinkGenotypes(opts, sel, data);
  else
    ReadVcfGenotypes(opts, sel, data);
  // Can run only after the records have passed MarkerSelected. For PLINK input the marker IDs
  // stand in the .bim, so that file is named.
  CheckMarkerListSeen(opts, sel, data.PlinkInput ? opts.BedPrefix + ".bim" : data.GenotypeFile);

  MarkDuplicatePositions(data);
  PlaceMarkers(opts, opts.MapFiles.empty() ? nullptr : &gmap, data);
  // Samples go before markers, so that a poor sample does not cost markers.
  DropSamplesByMissingRate(opts.Mind, data);
  // From here on data.Kept is without the samples dropped above, so the marker filters judge the
  // remaining samples.
  MarkMissingRate(opts.Geno, data);
  MarkMonomorphic(data);
  MarkMinorAllele(opts.Maf, data);
  ThinMarkers(opts.ThinCm, data);
  // A negative Mind means no --mind, while 0 is a real limit. data.Kept has already lost the
  // dropped samples, so 95 kept and 5 dropped print as "5 of 100".
  if (opts.Mind >= 0.0)
    std::printf("Samples: %zu of %zu dropped for a missing rate above %g (--mind); they are listed in \"%s\".\n",
                data.SkippedSamples.size(), data.Kept.size() + data.SkippedSamples.size(), opts.Mind,
                kSkippedSamplesTableName);
  PrintSkipCounts(opts, data);

  long written = 0, phasedCalls = 0, unphasedHets = 0, halfCalls = 0, halfCallMarkers = 0, notPass = 0;
  std::map<std::string, long> extrapolated;
  std::vector<std::string> chromOrder;
  for (const MarkerRecord& m : data.Markers) {
    if (m.Skip != kKept) continue;
    ++written;
    phasedCalls += m.PhasedCalls;
    unphasedHets += m.UnphasedHets;
    halfCalls += m.HalfCalls;
    halfCallMarkers += m.HalfCalls > 0;
    notPass += !m.Pass;
    // Notes a chromosome when the name changes, so the order and the count printed later rely on
    // the markers of one chromosome standing together.
    if (chromOrder.empty() || chromOrder.back() != m.Chrom) chromOrder.push_back(m.Chrom);
    if (std::strcmp(m.Placement, "extrapolated") == 0) ++extrapolated[m.Chrom];
  }
  // Stops before WriteOutputFolder, so the table of skipped markers is not written; hence "would
  // list".
  if (written == 0)
    ImportError("no marker is left to write (see the counts above; \"%s\" would list them).", kSkippedTableName);

  WarnIfDense(data);
  if (opts.MapFiles.empty())
    std::printf(
        "Warning: no genetic map given (--map); map distances come from base-pair positions at %g cM "
        "per Mb, which can be far from the true genetic distances.\n",
        opts.CmPerMb);
  if (!extrapolated.empty()) {
    long total = 0;
    for (const auto& entry : extrapolated) total += entry.second;
    std::printf(
        "Note: %ld %s outside the range of the genetic map; %s extrapolated from the nearest "
        "map interval (",
        total, Plural(total, "marker lies", "markers lie"), Plural(total, "its position was", "their positions were"));
    bool first = true;
    // Goes by chromOrder because the map sorts names as text, which puts "10" before "2".
    for (const std::string& chrom : chromOrder) {
      auto it = extrapolated.find(chrom);
      if (it == extrapolated.end()) continue;
      std::printf("%schromosome %s: %ld", first ? "" : ", ", chrom.c_str(), it->second);
      first = false;
    }
    std::printf("); see the placement column of \"%s\".\n", kMarkerTableName);
  }

  if (notPass > 0)
    std::printf("Note: %ld written %s a FILTER other than PASS; --pass-only skips such records.\n", notPass,
                Plural(notPass, "marker has", "markers have"));
  if (halfCalls > 0)
    std::printf(
        "Note: %ld half %s (one allele missing, as in ./1) in %ld written %s; %s (the counts per "
        "sample and marker are in \"%s\" and \"%s\").\n",
        halfCalls, Plural(halfCalls, "call", "calls"), halfCallMarkers, Plural(halfCallMarkers, "marker", "markers"),
        opts.KeepHalfCalls ? "the called copy is kept and the other written as missing"
                           : "both copies are written as missing (--keep-half-calls keeps the called copy)",
        kSampleTableName, kMarkerTableName);

  // One unphased heterozygous call in a written marker is enough to make the whole data file
  // unphased: 5000 phased calls and 1 such call give mixedPhase true and phased false. PLINK input
  // has no phase and never counts as phased. With --unphased the warning is left out, because
  // PHASED 0 was asked for.
  const bool mixedPhase = !data.PlinkInput && phasedCalls > 0 && unphasedHets > 0;
  const bool phased = !data.PlinkInput && !opts.Unphased && phasedCalls > 0 && unphasedHets == 0;
  if (mixedPhase && !opts.Unphased)
    std::printf(
        "Warning: %ld calls are phased but %ld heterozygous %s not; the data file is written as "
        "unphased (PHASED 0).\n",
        phasedCalls, unphasedHets, Plural(unphasedHets, "call is", "calls are"));

  long cases = 0, controls = 0, pop1 = 0, pop2 = 0;
  // Phenotype and Population run parallel to data.Kept, so s is a place in that list and not a
  // sample number. Only two values of each are counted; the third is what remains of numKept.
  for (std::size_t s = 0; s < data.Kept.size(); ++s) {
    cases += data.Phenotype[s] == 1;
    controls += data.Phenotype[s] == 0;
    pop1 += data.Population[s] == 1;
    pop2 += data.Population[s] == 2;
  }
  const long numKept = static_cast<long>(data.Kept.size());
  std::printf(
      "Individuals: %ld %s, %ld %s, %ld with unknown phenotype; population codes: %ld of 1, %ld of 2, "
      "%ld of 3.\n",
      cases, Plural(cases, "case", "cases"), controls, Plural(controls, "control", "controls"),
      numKept - cases - controls, pop1, pop2, numKept - pop1 - pop2);
  if (cases == 0)
    std::printf(
        "Warning: no individual is a case (phenotype 1); give phenotypes with --pheno%s, or the scan "
        "has no one to scan.\n",
        data.PlinkInput ? " or in the .fam file" : "");
  if (opts.Labels)
    std::printf(
        "Warning: with --labels the clustering program's table of individuals gets a label column, "
        "which vendalor's estimate converter does not accept (it needs the population code as the "
        "third entry of each line); run the clustering program on a data file without labels.\n");

  const std::filesystem::path dir(opts.OutDir);
  // With the error code, exists gives false for a folder that cannot be read instead of throwing
  // an exception that main does not catch.
  std::error_code ec;
  const std::string staleResult = std::string(kDataFileName) + "_f";
  if (std::filesystem::exists(dir / staleResult, ec))
    std::printf(
        "Warning: \"%s\" already holds a clustering result file \"%s\"; it belongs to the data file "
        "being replaced: run vendalor-fit there again (or the clustering program) before the scan.\n",
        opts.OutDir.c_str(), staleResult.c_str());

  // Called only after the checks above, so a problem they find is reported before the new files
  // are written.
  WriteOutputFolder(opts, data, phased);
  std::printf("Wrote \"%s\": %ld individuals, %ld markers on %zu %s, %s (PHASED %d).\n",
              (dir / kDataFileName).string().c_str(), numKept, written, chromOrder.size(),
              Plural(static_cast<long>(chromOrder.size()), "chromosome", "chromosomes"), phased ? "phased" : "unphased",
              phased ? 1 : 0);
  std::printf("Also wrote \"mainparams\", \"extraparams\", \"%s\", \"%s\", \"%s\"%s and \"%s\" there.\n",
              kSampleTableName, kMarkerTableName, kSkippedTableName,
              data.CovarNames.empty() ? "" : (std::string(", \"") + kCovariateTableName + "\"").c_str(),
              kSkippedSamplesTableName);
  std::printf(
      "Next: run vendalor-fit in that folder (it writes the estimates \"%s_f\" from the genotypes), then "
      "vendalor; or save the result file of a two-cluster run of a clustering program on \"%s\" as "
      "\"%s_f\" instead of the fit.\n",
      kDataFileName, kDataFileName, kDataFileName);
  return 0;
}
