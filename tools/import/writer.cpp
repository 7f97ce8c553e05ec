// Writes the output folder: the data file, the two parameter files and the
// tables of samples, markers and skipped markers. Every file is written
// under a temporary name first and renamed once all of them are complete.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "base/arrays.h"
#include "base/outfiles.h"
#include "engine/workers.h"
#include "import.h"
#include "textfile.h"

const char* const kDataFileName = "genotypes";
const char* const kSampleTableName = "samples.tsv";
const char* const kMarkerTableName = "markers.tsv";
const char* const kSkippedTableName = "skipped.tsv";
const char* const kCovariateTableName = "covariates.tsv";
const char* const kSkippedSamplesTableName = "samples_skipped.tsv";

std::vector<std::string> ShortNames(const std::vector<std::string>& names, int limit) {
  // A name is kept as it is only when nothing about it has to change.
  auto usable = [limit](const std::string& name) {
    if (name.empty() || static_cast<int>(name.size()) > limit) return false;
    for (char c : name)
      if (c == '~' || !std::isgraph(static_cast<unsigned char>(c))) return false;
    return true;
  };
  std::map<std::string, int> count;
  for (const std::string& name : names)
    if (usable(name)) ++count[name];
  std::vector<std::string> result;
  result.reserve(names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string& name = names[k];
    if (usable(name) && count[name] == 1) {
      result.push_back(name);
      continue;
    }
    // The suffix "~number" is unique, and no kept name holds a '~'.
    std::string suffix(1, '~');
    suffix += std::to_string(k + 1);
    const std::size_t room = static_cast<std::size_t>(limit) > suffix.size() ? limit - suffix.size() : 0;
    std::string prefix;
    for (std::size_t j = 0; j < name.size() && prefix.size() < room; ++j) {
      const char c = name[j];
      prefix.push_back(c == '~' || !std::isgraph(static_cast<unsigned char>(c)) ? '_' : c);
    }
    result.push_back(prefix + suffix);
  }
  return result;
}

std::string FormatMorgans(long long units) {
  if (units < 0) return "";
  long long divisor = 1;
  for (int decimals = 7; decimals >= 0; --decimals, divisor *= 10) {
    const long long rounded = (units + divisor / 2) / divisor;
    long long scale = 1;
    for (int d = 0; d < decimals; ++d) scale *= 10;
    char buffer[64];
    if (decimals > 0)
      std::snprintf(buffer, sizeof buffer, "%lld.%0*lld", rounded / scale, decimals, rounded % scale);
    else
      std::snprintf(buffer, sizeof buffer, "%lld", rounded);
    if (std::strlen(buffer) <= static_cast<std::size_t>(kValueChars)) return buffer;
  }
  return "";
}

namespace {

// The folder being written. Each file goes to a temporary file created
// exclusively beside its final name (never through a planted link); once
// all are complete, every final name that exists is first kept as a hard
// link, then the temporary files are renamed over the final names. A
// failure at any point puts the earlier files back, so the folder holds
// either the whole new set or the whole earlier one.
struct OutputFile {
  PendingFile file;
  std::string backup;      // a link to the earlier file of this name, or empty
  bool published = false;  // renamed over its final name
  bool remove = false;     // an earlier import's file that this one does not write
};
struct OutputFolder {
  std::string dir;
  std::vector<std::string> made;  // folders this import created, outermost first
  std::vector<OutputFile> files;
};
OutputFolder folder;

// A free name beside `path` made a hard link to it.
bool LinkBackup(const std::string& path, std::string& backup) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = path + ".XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    close(fd);
    unlink(name.c_str());
    if (link(path.c_str(), name.c_str()) == 0) {
      backup = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Stops with the reason; ImportStop puts the folder back as it was.
[[noreturn]] void FailPending(const std::string& path, const std::string& why) {
  ImportError("cannot write \"%s\" (%s).", path.c_str(), why.c_str());
}

// Opens the temporary file of `name` in the folder.
std::FILE* OpenPending(const char* name) {
  const std::string path = (std::filesystem::path(folder.dir) / name).string();
  folder.files.emplace_back();
  if (!BeginFile(folder.files.back().file, path)) FailPending(path + ".XXXXXX", std::strerror(errno));
  return folder.files.back().file.file;
}

void ClosePending(std::FILE* out) {
  PendingFile& f = folder.files.back().file;
  if (f.file != out || !FinishFile(f)) FailPending(f.temp, std::strerror(errno));
}

// Every file is complete: give them their names, or put the earlier set back.
void CommitPending() {
  for (OutputFile& f : folder.files) {
    struct stat info;
    if (lstat(f.file.path.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;
      FailPending(f.file.path, std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
      ImportError("\"%s\" is in the way of a file of the folder and is not a file; move it away.", f.file.path.c_str());
    if (!LinkBackup(f.file.path, f.backup)) FailPending(f.file.path, std::strerror(errno));
  }
  for (OutputFile& f : folder.files) {
    if (f.remove) {
      if (!f.backup.empty() && unlink(f.file.path.c_str()) != 0) FailPending(f.file.path, std::strerror(errno));
      f.published = true;
      continue;
    }
    if (!PublishFile(f.file)) FailPending(f.file.path, std::strerror(errno));
    f.published = true;
  }
  for (OutputFile& f : folder.files)
    if (!f.backup.empty()) unlink(f.backup.c_str());
  folder = OutputFolder{};
}

const char* const kReasonText[kNumSkipReasons] = {"",
                                                  "symbolic or '*' allele",
                                                  "more than two alleles",
                                                  "not a SNP",
                                                  "FILTER not PASS",
                                                  "no base-pair position (0 or negative)",
                                                  "exact copy of an earlier record",
                                                  "duplicate position",
                                                  "not in the genetic map",
                                                  "missing rate above --geno",
                                                  "monomorphic in the kept samples",
                                                  "minor allele frequency below --maf",
                                                  "thinned"};

// The data file's text of each allele code, " 1", " 2" or " -9", and its
// length; every code other than the two alleles is written as missing.
struct CodeTexts {
  char Text[256][4];
  unsigned char Length[256];
  CodeTexts() {
    static_assert(kCodeFirst == 1 && kCodeSecond == 2 && kCodeMissing == -9, "codes as written below");
    for (int c = 0; c < 256; ++c) {
      std::memcpy(Text[c], " -9", 4);
      Length[c] = 3;
    }
    std::memcpy(Text[kCodeFirst], " 1\0", 4);
    std::memcpy(Text[kCodeSecond], " 2\0", 4);
    Length[kCodeFirst] = Length[kCodeSecond] = 2;
  }
};
const CodeTexts kCodeTexts;

// The rows of a round of samples are built together, the markers cut into
// pieces that the workers take one at a time: each marker's codes of the
// round lie side by side and are read a tile of markers at a time. A round
// holds about kRoundBytes of text.
constexpr std::size_t kRoundBytes = std::size_t{48} << 20;
constexpr int kTileMarkers = 64;

// The text of markers [From, To) in every row of a round: row r (sample
// first + r / 2, copy r % 2) starts at r * Width and is Used[r] bytes long.
// Its buffers are sized for a whole round before the workers start.
struct RowPiece {
  std::size_t From = 0, To = 0;
  std::size_t Width = 0;
  std::vector<char> Text;
  std::vector<std::size_t> Used;
  std::vector<unsigned char> Tile;  // codes of a tile of markers, row by row
  void Size(int rows) {
    // Room for three bytes a marker and the tail of the last four-byte copy.
    Width = 3 * (To - From) + 4;
    Text.resize(Width * static_cast<std::size_t>(rows));
    Used.resize(static_cast<std::size_t>(rows));
    Tile.resize(static_cast<std::size_t>(rows) * kTileMarkers);
  }
};

void BuildRowPiece(const ImportData& data, const std::vector<long>& slots, int first, int rows, RowPiece& piece) {
  const int numKept = static_cast<int>(data.Kept.size());
  std::fill(piece.Used.begin(), piece.Used.begin() + rows, 0);
  unsigned char* const tile = piece.Tile.data();
  for (std::size_t from = piece.From; from < piece.To; from += kTileMarkers) {
    const int width = static_cast<int>(std::min<std::size_t>(kTileMarkers, piece.To - from));
    for (int t = 0; t < width; ++t) {
      const int8_t* codes = &data.Codes[CodeIndex(slots[from + t], first, 0, numKept)];
      for (int r = 0; r < rows; ++r)
        tile[static_cast<std::size_t>(r) * kTileMarkers + t] = static_cast<unsigned char>(codes[r]);
    }
    for (int r = 0; r < rows; ++r) {
      const unsigned char* row = &tile[static_cast<std::size_t>(r) * kTileMarkers];
      char* const start = piece.Text.data() + static_cast<std::size_t>(r) * piece.Width + piece.Used[r];
      char* at = start;
      for (int t = 0; t < width; ++t) {
        std::memcpy(at, kCodeTexts.Text[row[t]], 4);
        at += kCodeTexts.Length[row[t]];
      }
      piece.Used[r] += static_cast<std::size_t>(at - start);
    }
  }
}

// Writes the genotype rows of every kept sample, the codes of the markers
// in `slots`, each row led by its sample's lead text. The workers build a
// round of rows, which is then written in order, so the file is the same
// for any number of threads.
void WriteGenotypeRows(const ImportData& data, const std::vector<long>& slots, const std::vector<std::string>& leads,
                       int threads, std::FILE* out) {
  const int numKept = static_cast<int>(data.Kept.size());
  const std::size_t markers = slots.size();
  const int roundSamples =
      static_cast<int>(std::clamp<std::size_t>(kRoundBytes / (6 * std::max<std::size_t>(markers, 1)), 8, 256));
  const std::size_t numPieces = std::min<std::size_t>(4 * static_cast<std::size_t>(std::max(threads, 1)),
                                                      std::max<std::size_t>(1, markers / kTileMarkers));
  std::vector<RowPiece> pieces(numPieces);
  for (std::size_t p = 0; p < numPieces; ++p) {
    pieces[p].From = markers * p / numPieces;
    pieces[p].To = markers * (p + 1) / numPieces;
    pieces[p].Size(2 * std::min(roundSamples, numKept));
  }
  // The pool is made last, so that its threads are joined before the
  // pieces they build are gone.
  WorkerPool pool(threads);
  for (int first = 0; first < numKept; first += roundSamples) {
    const int rows = 2 * std::min(roundSamples, numKept - first);
    std::atomic<std::size_t> next{0};
    auto build = [&](int) {
      for (std::size_t p; (p = next.fetch_add(1)) < numPieces;) BuildRowPiece(data, slots, first, rows, pieces[p]);
    };
    if (!pool.Inline()) pool.Start(build);
    build(0);
    pool.Wait();
    for (int r = 0; r < rows; ++r) {
      const std::string& lead = leads[static_cast<std::size_t>(first + r / 2)];
      std::fwrite(lead.data(), 1, lead.size(), out);
      for (const RowPiece& piece : pieces)
        std::fwrite(piece.Text.data() + static_cast<std::size_t>(r) * piece.Width, 1, piece.Used[r], out);
      std::fputc('\n', out);
    }
  }
}

}  // namespace

void WriteOutputFolder(const ImportOptions& opts, const ImportData& data, bool phased) {
  std::vector<std::size_t> written;
  std::vector<std::string> fullNames;
  for (std::size_t k = 0; k < data.Markers.size(); ++k) {
    if (data.Markers[k].Skip != kKept) continue;
    written.push_back(k);
    fullNames.push_back(data.Markers[k].Id);
  }
  const std::vector<std::string> names = ShortNames(fullNames, kMarkerNameChars);
  std::vector<std::string> sampleIds;
  for (int s : data.Kept) sampleIds.push_back(data.SampleIds[s]);
  const std::vector<std::string> labels = ShortNames(sampleIds, kLabelChars);

  // Distances from rounded positions, so that rounding never accumulates
  // along a chromosome; a negative distance starts each chromosome.
  std::vector<std::string> distances;
  for (std::size_t j = 0; j < written.size(); ++j) {
    const MarkerRecord& m = data.Markers[written[j]];
    if (j == 0 || data.Markers[written[j - 1]].Chrom != m.Chrom) {
      distances.push_back("-1");
      continue;
    }
    const long long here = std::llround(m.Cm * kUnitsPerCentimorgan);
    const long long before = std::llround(data.Markers[written[j - 1]].Cm * kUnitsPerCentimorgan);
    std::string text = FormatMorgans(here - before);
    if (text.empty())
      ImportError("the map distance from %s to %s (%g cM) cannot be written in %d characters.",
                  data.Markers[written[j - 1]].Id.c_str(), m.Id.c_str(), m.Cm - data.Markers[written[j - 1]].Cm,
                  kValueChars);
    distances.push_back(text);
  }

  // The folders that do not exist yet are made, and removed again if the
  // import fails.
  folder = OutputFolder{};
  folder.dir = opts.OutDir;
  std::vector<std::string> missing;
  std::error_code ec;
  for (std::filesystem::path p(opts.OutDir);
       !p.empty() && !std::filesystem::exists(std::filesystem::symlink_status(p, ec)); p = p.parent_path()) {
    missing.push_back(p.string());
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (mkdir(it->c_str(), 0777) != 0 && errno != EEXIST)
      ImportError("cannot create the output folder \"%s\" (%s).", opts.OutDir.c_str(), std::strerror(errno));
    folder.made.push_back(*it);
  }
  if (!std::filesystem::is_directory(opts.OutDir, ec))
    ImportError("cannot create the output folder \"%s\" (%s).", opts.OutDir.c_str(),
                ec ? ec.message().c_str() : "it exists and is not a folder");
  // Temporary files that a killed import left behind.
  for (const char* name : {kDataFileName, "mainparams", "extraparams", kSampleTableName, kMarkerTableName,
                           kSkippedTableName, kCovariateTableName, kSkippedSamplesTableName})
    RemoveStaleTemps((std::filesystem::path(opts.OutDir) / name).string());
  const int numKept = static_cast<int>(data.Kept.size());

  std::FILE* out = OpenPending(kDataFileName);
  for (std::size_t j = 0; j < written.size(); ++j) std::fprintf(out, j == 0 ? "%s" : " %s", names[j].c_str());
  std::fprintf(out, "\n");
  for (std::size_t j = 0; j < written.size(); ++j) std::fprintf(out, j == 0 ? "%s" : " %s", distances[j].c_str());
  std::fprintf(out, "\n");
  // One row per chromosome copy, built by the workers a block of samples
  // at a time and written in order.
  std::vector<std::string> leads(data.Kept.size());
  for (int s = 0; s < numKept; ++s) {
    leads[s] = opts.Labels ? labels[s] + " " : "";
    leads[s] += std::to_string(data.Population[s]) + " " + std::to_string(data.Phenotype[s]);
  }
  std::vector<long> slots;
  for (std::size_t j : written) slots.push_back(data.Markers[j].Slot);
  WriteGenotypeRows(data, slots, leads, ImportThreads(opts), out);
  ClosePending(out);

  int controls = 0;
  for (int phen : data.Phenotype) controls += phen == 0;
  out = OpenPending("mainparams");
  std::fprintf(out,
               "Written by vendalor-import. The layout keys describe the data file\n"
               "beside this file; the clustering program and vendalor both read them.\n\n");
  std::fprintf(out, "#define INFILE %s\n", kDataFileName);
  std::fprintf(out, "#define OUTFILE output\n");
  std::fprintf(out, "#define NUMINDS %d\n", numKept);
  std::fprintf(out, "#define NUMLOCI %zu\n", written.size());
  std::fprintf(out, "#define PLOIDY 2\n");
  std::fprintf(out, "#define MAXPOPS 2\n");
  std::fprintf(out, "#define MISSING %d\n", kCodeMissing);
  std::fprintf(out, "#define ONEROWPERIND 0\n");
  std::fprintf(out, "#define LABEL %d\n", opts.Labels ? 1 : 0);
  std::fprintf(out, "#define POPDATA 1\n");
  std::fprintf(out, "#define POPFLAG 0\n");
  std::fprintf(out, "#define PHENOTYPE 1\n");
  std::fprintf(out, "#define EXTRACOLS 0\n");
  std::fprintf(out, "#define MARKERNAMES 1\n");
  std::fprintf(out, "#define MAPDISTANCES 1    // in Morgans; -1 starts each chromosome\n");
  std::fprintf(out, "#define PHASED %d\n", phased ? 1 : 0);
  std::fprintf(out, "#define PHASEINFO 0\n");
  std::fprintf(out, "#define BURNIN 10000\n");
  std::fprintf(out, "#define NUMREPS 20000\n");
  ClosePending(out);

  out = OpenPending("extraparams");
  std::fprintf(out, "Written by vendalor-import.\n\n");
  std::fprintf(out, "#define NOADMIX 0\n");
  std::fprintf(out, "#define LINKAGE 1        // ancestry follows the map along each chromosome\n");
  std::fprintf(out, "#define ADMBURNIN 2500\n");
  if (!phased) std::fprintf(out, "#define MARKOVPHASE 0    // phase unknown: both assignments equally likely\n");
  std::fprintf(out, "#define USEPOPINFO 0\n");
  std::fprintf(out, "#define WHICHTEST %d      // 2: case-control; 0: cases only\n", controls > 0 ? 2 : 0);
  std::fprintf(out, "#define MCREPS 100\n");
  std::fprintf(out, "#define EXTREMES 0       // e.g. 100 for genome-wide thresholds\n");
  std::fprintf(out, "#define RANDOMIZE 1\n");
  ClosePending(out);

  out = OpenPending(kSampleTableName);
  std::fprintf(out, "individual\tlabel\tsample\tpopulation\tphenotype\thalf_calls\n");
  for (int s = 0; s < numKept; ++s)
    std::fprintf(out, "%d\t%s\t%s\t%d\t%d\t%ld\n", s + 1, opts.Labels ? labels[s].c_str() : "-", sampleIds[s].c_str(),
                 data.Population[s], data.Phenotype[s], data.HalfCalls[s]);
  ClosePending(out);

  out = OpenPending(kMarkerTableName);
  std::fprintf(out, "locus\tname\tmarker\tchrom\tpos\tallele1\tallele2\tcM\tplacement\thalf_calls\n");
  for (std::size_t j = 0; j < written.size(); ++j) {
    const MarkerRecord& m = data.Markers[written[j]];
    std::fprintf(out, "%zu\t%s\t%s\t%s\t%lld\t%s\t%s\t%.6f\t%s\t%ld\n", j + 1, names[j].c_str(), m.Id.c_str(),
                 m.Chrom.c_str(), m.Pos, m.Allele1.c_str(), m.Allele2.c_str(), m.Cm, m.Placement, m.HalfCalls);
  }
  ClosePending(out);

  out = OpenPending(kSkippedTableName);
  std::fprintf(out, "marker\tchrom\tpos\t%s\tallele1\tallele2\treason\n",
               data.PlinkInput ? "bim_line" : "vcf_line_or_record");
  for (const MarkerRecord& m : data.Markers)
    if (m.Skip != kKept)
      std::fprintf(out, "%s\t%s\t%lld\t%lld\t%s\t%s\t%s\n", m.Id.c_str(), m.Chrom.c_str(), m.Pos, m.Line,
                   m.Allele1.c_str(), m.Allele2.c_str(), kReasonText[m.Skip]);
  ClosePending(out);

  out = OpenPending(kSkippedSamplesTableName);
  std::fprintf(out, "sample\tmissing_rate\treason\n");
  for (const auto& [sample, rate] : data.SkippedSamples)
    std::fprintf(out, "%s\t%.6f\tmissing rate above --mind\n", data.SampleIds[sample].c_str(), rate);
  ClosePending(out);

  // Covariates beside the data, in data-file order, for association runs.
  if (!data.CovarNames.empty()) {
    out = OpenPending(kCovariateTableName);
    std::fprintf(out, "individual\tsample");
    for (const std::string& name : data.CovarNames) std::fprintf(out, "\t%s", name.c_str());
    std::fprintf(out, "\n");
    for (int s = 0; s < numKept; ++s) {
      std::fprintf(out, "%d\t%s", s + 1, sampleIds[s].c_str());
      for (const std::string& value : data.Covariates[data.Kept[s]]) std::fprintf(out, "\t%s", value.c_str());
      std::fprintf(out, "\n");
    }
    ClosePending(out);
  } else {
    // A covariate table of an earlier import does not belong to this data.
    folder.files.emplace_back();
    folder.files.back().file.path = (std::filesystem::path(opts.OutDir) / kCovariateTableName).string();
    folder.files.back().remove = true;
  }

  CommitPending();
}

std::string DiscardPendingOutput() {
  bool restored = true;
  const std::string dir = folder.dir;
  for (OutputFile& f : folder.files) {
    if (f.published && !f.backup.empty()) {
      restored = std::rename(f.backup.c_str(), f.file.path.c_str()) == 0 && restored;
    } else if (f.published && !f.remove) {
      restored = unlink(f.file.path.c_str()) == 0 && restored;
    } else if (!f.backup.empty()) {
      unlink(f.backup.c_str());
    }
    if (!f.published) AbandonFile(f.file);
  }
  for (auto it = folder.made.rbegin(); it != folder.made.rend(); ++it) rmdir(it->c_str());
  folder = OutputFolder{};
  return restored ? "" : dir;
}
