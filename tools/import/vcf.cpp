// Genotypes from a VCF or BCF file (plain or bgzipped), through htslib.
#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/thread_pool.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "engine/workers.h"
#include "import.h"
#include "textfile.h"

namespace {

// Header lines of a text VCF, so that records can be named by their line.
long CountHeaderLines(const std::string& path) {
  htsFile* fp = hts_open(path.c_str(), "r");
  if (fp == nullptr) return 0;
  kstring_t line = {0, 0, nullptr};
  long count = 0;
  while (hts_getline(fp, '\n', &line) >= 0) {
    if (line.l == 0 || line.s[0] != '#') break;
    ++count;
  }
  free(line.s);
  hts_close(fp);
  return count;
}

struct VcfPlace {
  bool text = true;
  long headerLines = 0;
  std::string file;
  // "line 12 of "x.vcf"" or "record 12 of "x.bcf"".
  std::string Of(long record) const {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s %ld of ", text ? "line" : "record", text ? headerLines + record : record);
    return buffer + ("\"" + file + "\"");
  }
};

// The text of line `number` of a text VCF (plain or bgzipped), for the
// messages about a record that htslib refused.
std::string VcfLineText(const std::string& path, long number) {
  htsFile* fp = hts_open(path.c_str(), "r");
  if (fp == nullptr) return "";
  kstring_t line = {0, 0, nullptr};
  std::string text;
  for (long k = 1; hts_getline(fp, '\n', &line) >= 0; ++k) {
    if (k == number) {
      text.assign(line.s, line.l);
      break;
    }
  }
  free(line.s);
  hts_close(fp);
  return text;
}

std::vector<std::string> SplitAt(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// A GT value: allele numbers or '.' separated by '/' or '|'.
bool WellFormedGt(const std::string& gt) {
  std::size_t k = 0;
  while (true) {
    if (k < gt.size() && gt[k] == '.') {
      ++k;
    } else {
      const std::size_t start = k;
      while (k < gt.size() && gt[k] >= '0' && gt[k] <= '9') ++k;
      if (k == start) return false;
    }
    if (k == gt.size()) return true;
    if (gt[k] != '/' && gt[k] != '|') return false;
    ++k;
  }
}

// Stops for a text record that htslib could not parse, naming the first
// sample whose genotype is malformed when there is one.
[[noreturn]] void RefusedRecord(const VcfPlace& place, long record, const std::vector<std::string>& samples) {
  const std::vector<std::string> cols = SplitAt(VcfLineText(place.file, place.headerLines + record), '\t');
  if (cols.size() > 9) {
    const std::vector<std::string> keys = SplitAt(cols[8], ':');
    std::size_t gtAt = 0;
    while (gtAt < keys.size() && keys[gtAt] != "GT") ++gtAt;
    if (gtAt < keys.size()) {
      for (std::size_t c = 9; c < cols.size() && c - 9 < samples.size(); ++c) {
        const std::vector<std::string> fields = SplitAt(cols[c], ':');
        const std::string gt = gtAt < fields.size() ? fields[gtAt] : "";
        if (!WellFormedGt(gt))
          ImportError(
              "%s: sample \"%s\" has the genotype \"%s\"; a GT value is allele numbers or '.' "
              "separated by '/' or '|' (for example 0/1, 1|0 or ./.).",
              place.Of(record).c_str(), samples[c - 9].c_str(), gt.c_str());
      }
    }
  }
  ImportError(
      "%s cannot be read as a VCF record (a malformed column: check POS, REF, ALT, QUAL, INFO and "
      "FORMAT against the header).",
      place.Of(record).c_str());
}

// Where the 8th and 9th tabs of a record line stand (the ends of INFO and
// FORMAT), -1 when absent; returns the tabs counted, up to 9.
int FindFormatEnds(const kstring_t& line, long& tab8, long& tab9) {
  tab8 = tab9 = -1;
  int tabs = 0;
  for (std::size_t k = 0; k < line.l && tabs < 9; ++k) {
    if (line.s[k] != '\t') continue;
    ++tabs;
    if (tabs == 8) tab8 = static_cast<long>(k);
    if (tabs == 9) tab9 = static_cast<long>(k);
  }
  return tabs;
}

// The message for a text record whose column count is not the header's.
std::string ColumnProblem(const VcfPlace& place, long record, long columns, int numSamples) {
  const long need = 9 + numSamples;
  return Format(
      "%s has %ld tab-separated columns; with %d %s named in the header's #CHROM line each "
      "record needs %ld (9 fixed columns and one per sample). %s",
      place.Of(record).c_str(), columns, numSamples, numSamples == 1 ? "sample" : "samples", need,
      columns > need ? "Check the #CHROM line for a missing sample name and the record for a stray tab."
                     : "Check the record for a missing sample column or a tab written as spaces.");
}

// One sample's call: its allele copies (-1 for '.') and whether the second
// was joined with '|'.
struct Call {
  int copies = 0;
  int allele[2] = {-1, -1};
  bool phased = false;
};

// Parses the GT value at `p` (ending at ':', tab or `end`) strictly: allele
// numbers or '.' separated by '/' or '|'. False when it is malformed.
bool ParseGt(const char* p, const char* end, Call& call) {
  call = Call{};
  while (true) {
    int allele = -1;
    if (p < end && *p == '.') {
      ++p;
    } else {
      if (p == end || *p < '0' || *p > '9') return false;
      allele = 0;
      while (p < end && *p >= '0' && *p <= '9') {
        allele = allele * 10 + (*p - '0');
        if (allele > 1000000) return false;
        ++p;
      }
    }
    if (call.copies < 2) call.allele[call.copies] = allele;
    ++call.copies;
    if (p == end || *p == ':' || *p == '\t') return true;
    if (*p != '/' && *p != '|') return false;
    if (call.copies == 1) call.phased = *p == '|';
    ++p;
  }
}

// The calls of a BCF record, entry by entry, in the same form.
Call BcfCall(const int32_t* g, int perSample) {
  Call call;
  while (call.copies < perSample && g[call.copies] != bcf_int32_vector_end) {
    if (call.copies < 2)
      call.allele[call.copies] = bcf_gt_is_missing(g[call.copies]) ? -1 : bcf_gt_allele(g[call.copies]);
    ++call.copies;
  }
  call.phased = call.copies > 1 && bcf_gt_is_phased(g[1]);
  return call;
}

// The fixed column `c` (0 CHROM ... 8 FORMAT) of a record line, which ends
// at its 9th tab.
std::string FixedColumn(const kstring_t& line, int c) {
  std::size_t start = 0;
  for (int k = 0; k < c; ++k) {
    const char* tab = static_cast<const char*>(std::memchr(line.s + start, '\t', line.l - start));
    if (tab == nullptr) return "";
    start = static_cast<std::size_t>(tab - line.s) + 1;
  }
  const char* tab = static_cast<const char*>(std::memchr(line.s + start, '\t', line.l - start));
  return std::string(line.s + start, tab == nullptr ? line.l - start : static_cast<std::size_t>(tab - line.s) - start);
}

const char* const kFixedNames[9] = {"CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT"};

// htslib reads an empty fixed column as '.', the missing value; it is a
// damaged record (a doubled tab, a column lost), so it is refused.
void CheckFixedColumns(const VcfPlace& place, long record, const kstring_t& line) {
  for (int c = 0; c < 9; ++c)
    if (FixedColumn(line, c).empty())
      ImportError(
          "%s: the %s column is empty; every column of a record holds a value, '.' when it is unknown "
          "(look for a doubled tab).",
          place.Of(record).c_str(), kFixedNames[c]);
  const std::vector<std::string> alts = SplitAt(FixedColumn(line, 4), ',');
  for (std::size_t a = 0; a < alts.size(); ++a)
    if (alts[a].empty())
      ImportError("%s: ALT allele %zu is empty; ALT lists alleles separated by commas, or is '.' for none.",
                  place.Of(record).c_str(), a + 1);
}

}  // namespace

void CheckCompressedEnd(htsFile* fp, const std::string& path) {
  if (hts_get_format(fp)->compression != bgzf) return;
  BGZF* bg = fp->is_bgzf ? fp->fp.bgzf : nullptr;
  if (bg == nullptr) ImportError("\"%s\" cannot be read as a bgzip-compressed file.", path.c_str());
  // 1: the end-of-file block is there; 2: the file cannot be searched (a
  // pipe), and so is read to its end without the check.
  const int end = bgzf_check_EOF(bg);
  if (end == 0)
    ImportError(
        "\"%s\" has no end-of-file block: the bgzip-compressed file was cut short (a copy or download "
        "that stopped early?) and would be read only in part. Copy or compress it again.",
        path.c_str());
  if (end < 0) ImportError("\"%s\" cannot be read to its end (%s).", path.c_str(), std::strerror(errno));
}

void CheckDecompression(const std::string& path) {
  BGZF* in = bgzf_open(path.c_str(), "r");
  if (in == nullptr) return;
  kstring_t line = {0, 0, nullptr};
  int ret;
  long number = 0;
  while ((ret = bgzf_getline(in, '\n', &line)) >= 0 && number < 1000000) ++number;
  free(line.s);
  bgzf_close(in);
  if (ret < -1)
    ImportError("\"%s\" cannot be read to its end, at line %ld: its compressed data are damaged or cut short.",
                path.c_str(), number + 1);
}

void RefusedVcfHeader(const std::string& path) {
  BGZF* in = bgzf_open(path.c_str(), "r");
  if (in == nullptr) ImportError("cannot open the genotype file \"%s\" (%s).", path.c_str(), std::strerror(errno));
  kstring_t line = {0, 0, nullptr};
  int ret;
  long number = 0;
  std::string chromLine;
  long chromLineNumber = 0;
  while ((ret = bgzf_getline(in, '\n', &line)) >= 0) {
    ++number;
    if (line.l == 0 || line.s[0] != '#') break;
    if (line.l >= 6 && std::strncmp(line.s, "#CHROM", 6) == 0) {
      chromLine.assign(line.s, line.l);
      chromLineNumber = number;
      break;
    }
  }
  free(line.s);
  bgzf_close(in);
  if (ret < -1)
    ImportError(
        "the header of \"%s\" cannot be read to its end, at line %ld: the compressed data are damaged "
        "or cut short.",
        path.c_str(), number + 1);
  if (!chromLine.empty()) {
    if (!chromLine.empty() && chromLine.back() == '\r') chromLine.pop_back();
    const std::vector<std::string> cols = SplitAt(chromLine, '\t');
    std::map<std::string, std::size_t> seen;
    for (std::size_t c = 9; c < cols.size(); ++c) {
      auto [it, fresh] = seen.emplace(cols[c], c);
      if (!fresh)
        ImportError(
            "line %ld of \"%s\", the #CHROM line, names the sample \"%s\" twice (columns %zu and %zu); "
            "sample names must be unique.",
            chromLineNumber, path.c_str(), cols[c].c_str(), it->second + 1, c + 1);
      if (cols[c].empty())
        ImportError("line %ld of \"%s\", the #CHROM line, has an empty sample name in column %zu.", chromLineNumber,
                    path.c_str(), c + 1);
    }
    if (cols.size() < 8)
      ImportError(
          "line %ld of \"%s\", the #CHROM line, has %zu tab-separated columns; it needs CHROM POS ID REF "
          "ALT QUAL FILTER INFO, then FORMAT and the sample names.",
          chromLineNumber, path.c_str(), cols.size());
  }
  ImportError("the header of \"%s\" cannot be read as a VCF header (it must end with the #CHROM line).", path.c_str());
}

namespace {

// Records are handed to the workers in batches of at most this many
// records or bytes (a text batch holds longer lines when it must); two
// batches are in use, one read by the workers while the other is filled.
constexpr int kBatchRecords = 512;
constexpr std::size_t kBatchBytes = std::size_t{4} << 20;
// Decompressed blocks that htslib's threads may hold ready.
constexpr int kDecompressionQueue = 256;

// The text of a VCF after its header, read as it comes into the caller's
// buffer. Reads of bgzip or gzip data end at the end of a block, so that
// every line before a damaged block is read before the damage is found.
struct TextSource {
  BGZF* Compressed = nullptr;
  hFILE* Plain = nullptr;
  // Bytes read into `to` (at most n, n > 0); 0 at the end of the file, -1
  // when the data cannot be read.
  ssize_t Read(char* to, std::size_t n) {
    if (Plain != nullptr) return hread(Plain, to, n);
    const long left = static_cast<long>(Compressed->block_length) - Compressed->block_offset;
    return bgzf_read(Compressed, to, left > 0 ? std::min(n, static_cast<std::size_t>(left)) : 1);
  }
};

// A record whose sample columns the workers read, after the fixed columns
// were read in file order: every text record, for its column count, and
// every record whose calls are written.
struct PendingRecord {
  long Record = 0;
  const char* Text = nullptr;  // text: the record line, in its batch's text
  std::size_t Length = 0;      // text: the line's length
  std::size_t CallsAt = 0;     // text: where the first sample column starts
  bcf1_t* Rec = nullptr;       // BCF: the record
  bool Calls = false;          // the calls are read: the record is a selected marker
  std::size_t GtAt = 0;        // text: the place of GT among the FORMAT keys
  int NumAlleles = 0;
  long Slot = -1;
  std::size_t Marker = 0;  // its entry in ImportData::Markers
  std::string Chrom;
  long long Pos = 0;
  // What the worker found: the first problem of the record, and its counts.
  std::string Problem;
  long PhasedCalls = 0, UnphasedHets = 0, HalfCalls = 0;
};

struct PendingBatch {
  std::vector<PendingRecord> Records = std::vector<PendingRecord>(kBatchRecords);  // the first Used are queued
  int Used = 0;
  std::size_t Bytes = 0;
  std::atomic<int> Next{0};  // the next record a worker takes
  // Text: the lines of the queued records end before Scan; the text from
  // Scan to Filled is read and not yet split into lines.
  std::vector<char> Text;
  std::size_t Scan = 0, Filled = 0;
  PendingBatch() = default;
  PendingBatch(const PendingBatch&) = delete;
  PendingBatch& operator=(const PendingBatch&) = delete;
  ~PendingBatch() {
    for (PendingRecord& r : Records)
      if (r.Rec != nullptr) bcf_destroy(r.Rec);
  }
};

// What every worker reads and never changes.
struct CallContext {
  const VcfPlace* Place = nullptr;
  const ImportData* Data = nullptr;
  const bcf_hdr_t* Hdr = nullptr;
  int NumSamples = 0;
  int NumKept = 0;
  const int* KeptOf = nullptr;  // per sample of the file: its kept index, -1 when left out
  bool KeepHalfCalls = false;
};

// A worker's own buffers: the calls of a BCF record, and the half calls
// it counted per kept sample.
struct WorkerBuffers {
  int32_t* Gt = nullptr;
  int GtCapacity = 0;
  std::vector<long> HalfCalls;
  WorkerBuffers() = default;
  WorkerBuffers(const WorkerBuffers&) = delete;
  WorkerBuffers& operator=(const WorkerBuffers&) = delete;
  ~WorkerBuffers() { free(Gt); }
};

// Writes the call of kept sample k as its two codes in `out`, checked
// against the ploidy the data file needs and the alleles the record lists;
// false, with the problem noted, when it cannot be written.
bool StoreCall(const CallContext& c, PendingRecord& r, int k, const Call& call, int8_t* out, long* halfCalls) {
  // A lone "." is a missing call of any ploidy.
  if (call.copies == 0 || (call.copies == 1 && call.allele[0] < 0)) {
    out[0] = out[1] = kCodeMissing;
    return true;
  }
  const std::string& sample = c.Data->SampleIds[c.Data->Kept[k]];
  if (call.copies == 1) {
    r.Problem = Format(
        "%s: sample \"%s\" has a haploid call at %s:%lld; the data file needs two allele copies "
        "for every individual (select the diploid chromosomes with --autosome or --chr, or leave "
        "the sample out with --keep).",
        c.Place->Of(r.Record).c_str(), sample.c_str(), r.Chrom.c_str(), r.Pos);
    return false;
  }
  if (call.copies != 2) {
    r.Problem = Format(
        "%s: sample \"%s\" has a call of %d allele copies at %s:%lld; the data file holds "
        "diploid individuals only.",
        c.Place->Of(r.Record).c_str(), sample.c_str(), call.copies, r.Chrom.c_str(), r.Pos);
    return false;
  }
  for (int copy = 0; copy < 2; ++copy) {
    const int allele = call.allele[copy];
    if (allele >= r.NumAlleles || allele > 1) {
      r.Problem =
          Format("%s: the call of sample \"%s\" refers to allele %d, but the record lists only REF and %s.",
                 c.Place->Of(r.Record).c_str(), sample.c_str(), allele, r.NumAlleles > 1 ? "one ALT" : "no ALT");
      return false;
    }
    out[copy] = allele < 0 ? kCodeMissing : allele == 0 ? kCodeFirst : kCodeSecond;
  }
  if ((out[0] == kCodeMissing) != (out[1] == kCodeMissing)) {
    // A half call (./1): one copy called. By default neither copy is
    // trusted, as a half call usually marks a doubtful genotype.
    ++r.HalfCalls;
    ++halfCalls[k];
    if (!c.KeepHalfCalls) out[0] = out[1] = kCodeMissing;
  } else if (out[0] != kCodeMissing) {
    if (call.phased)
      ++r.PhasedCalls;
    else if (out[0] != out[1])
      ++r.UnphasedHets;
  }
  return true;
}

// Every text record holds the 9 fixed columns and one per sample of the
// header (htslib drops surplus sample columns without a word); false, with
// the problem noted, when this one does not.
bool ColumnsAsHeader(const CallContext& c, PendingRecord& r) {
  const char* calls = r.Text + r.CallsAt;
  const char* end = r.Text + r.Length;
  const long columns = 10 + static_cast<long>(std::count(calls, end, '\t'));
  if (columns == 9 + static_cast<long>(c.NumSamples)) return true;
  r.Problem = ColumnProblem(*c.Place, r.Record, columns, c.NumSamples);
  return false;
}

// Reads the sample columns of a text record: their count, and the calls
// into `codes` when they are written. The calls are read strictly; a
// wrong column count is the problem reported before any in the calls.
void ReadTextCalls(const CallContext& c, PendingRecord& r, int8_t* codes, long* halfCalls) {
  if (!r.Calls) {
    ColumnsAsHeader(c, r);
    return;
  }
  const char* p = r.Text + r.CallsAt;
  const char* const end = r.Text + r.Length;
  static_assert(kCodeSecond == kCodeFirst + 1, "allele 0 and 1 coded in order");
  const unsigned top = r.NumAlleles > 1 ? 1 : 0;  // the highest allele the record lists
  long phasedCalls = 0, unphasedHets = 0;
  for (int s = 0; s < c.NumSamples; ++s) {
    // The line ended before the column of this sample.
    if (p > end) {
      ColumnsAsHeader(c, r);
      return;
    }
    const int k = c.KeptOf[s];
    // The commonest column of all: a GT alone of two called alleles, REF
    // or the one ALT, such as "0|1" followed by a tab.
    if (r.GtAt == 0 && k >= 0 && end - p >= 3 && (p + 3 == end || p[3] == '\t')) {
      const unsigned a0 = static_cast<unsigned>(static_cast<unsigned char>(p[0])) - '0';
      const unsigned a1 = static_cast<unsigned>(static_cast<unsigned char>(p[2])) - '0';
      if (a0 <= top && a1 <= top && (p[1] == '|' || p[1] == '/')) {
        codes[2 * k] = static_cast<int8_t>(kCodeFirst + static_cast<int>(a0));
        codes[2 * k + 1] = static_cast<int8_t>(kCodeFirst + static_cast<int>(a1));
        if (p[1] == '|')
          ++phasedCalls;
        else
          unphasedHets += a0 != a1;
        p += 4;
        continue;
      }
    }
    // The common column: a diploid GT of single-digit alleles alone, such
    // as "0|1" followed by a tab.
    if (r.GtAt == 0 && end - p >= 3 && (p[1] == '|' || p[1] == '/') && (p + 3 == end || p[3] == '\t') &&
        (p[0] == '.' || (p[0] >= '0' && p[0] <= '9')) && (p[2] == '.' || (p[2] >= '0' && p[2] <= '9'))) {
      if (k >= 0) {
        Call call;
        call.copies = 2;
        call.allele[0] = p[0] == '.' ? -1 : p[0] - '0';
        call.allele[1] = p[2] == '.' ? -1 : p[2] - '0';
        call.phased = p[1] == '|';
        if (!StoreCall(c, r, k, call, codes + 2 * k, halfCalls)) {
          ColumnsAsHeader(c, r);
          return;
        }
      }
      p += 4;
      continue;
    }
    const char* colEnd = static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(end - p)));
    if (colEnd == nullptr) colEnd = end;
    if (k >= 0) {
      const char* gtStart = p;
      for (std::size_t f = 0; f < r.GtAt && gtStart < colEnd; ++f) {
        const char* colon =
            static_cast<const char*>(std::memchr(gtStart, ':', static_cast<std::size_t>(colEnd - gtStart)));
        gtStart = colon == nullptr ? colEnd : colon + 1;
      }
      Call call;
      if (!ParseGt(gtStart, colEnd, call)) {
        const char* gtEnd =
            static_cast<const char*>(std::memchr(gtStart, ':', static_cast<std::size_t>(colEnd - gtStart)));
        r.Problem = Format(
            "%s: sample \"%s\" has the genotype \"%s\"; a GT value is allele numbers or '.' "
            "separated by '/' or '|' (for example 0/1, 1|0 or ./.).",
            c.Place->Of(r.Record).c_str(), c.Data->SampleIds[s].c_str(),
            std::string(gtStart, gtEnd == nullptr ? colEnd : gtEnd).c_str());
        ColumnsAsHeader(c, r);
        return;
      }
      if (!StoreCall(c, r, k, call, codes + 2 * k, halfCalls)) {
        ColumnsAsHeader(c, r);
        return;
      }
    }
    p = colEnd + 1;
  }
  r.PhasedCalls += phasedCalls;
  r.UnphasedHets += unphasedHets;
  // Every column was read when the last ended the line.
  if (p != end + 1) ColumnsAsHeader(c, r);
}

// Reads the calls of a BCF record into `codes`.
void ReadBcfCalls(const CallContext& c, PendingRecord& r, int8_t* codes, WorkerBuffers& w) {
  const int numEntries = bcf_get_genotypes(c.Hdr, r.Rec, &w.Gt, &w.GtCapacity);
  if (numEntries <= 0) {
    r.Problem = Format("%s has no GT (genotype) field.", c.Place->Of(r.Record).c_str());
    return;
  }
  const int perSample = numEntries / c.NumSamples;
  for (int k = 0; k < c.NumKept; ++k) {
    const Call call = BcfCall(w.Gt + static_cast<std::size_t>(c.Data->Kept[k]) * perSample, perSample);
    if (!StoreCall(c, r, k, call, codes + 2 * k, w.HalfCalls.data())) return;
  }
}

// The place of GT among the keys of a FORMAT column; npos when absent.
std::size_t GtPlace(const std::string& format) {
  std::size_t gtAt = 0, start = 0;
  while (true) {
    const std::size_t colon = format.find(':', start);
    if (format.compare(start, colon == std::string::npos ? std::string::npos : colon - start, "GT") == 0) return gtAt;
    if (colon == std::string::npos) return std::string::npos;
    start = colon + 1;
    ++gtAt;
  }
}

}  // namespace

void ReadVcfGenotypes(const ImportOptions& opts, MarkerSelection& sel, ImportData& data) {
  VcfPlace place;
  place.file = data.GenotypeFile;
  htsFile* fp = hts_open(place.file.c_str(), "r");
  if (fp == nullptr)
    ImportError("cannot open the genotype file \"%s\" (%s).", place.file.c_str(), std::strerror(errno));
  place.text = hts_get_format(fp)->format == vcf;
  CheckCompressedEnd(fp, place.file);
  // Decompression in htslib's worker threads; the records still come in
  // file order, so the result does not depend on the thread count.
  // A deep queue of blocks keeps them busy on a machine shared with other
  // work.
  const int threads = ImportThreads(opts);
  htsThreadPool decompression = {nullptr, 0};
  if (hts_get_format(fp)->compression == bgzf && threads > 1) {
    decompression.pool = hts_tpool_init(threads);
    decompression.qsize = kDecompressionQueue;
    if (decompression.pool == nullptr || hts_set_thread_pool(fp, &decompression) != 0)
      ImportError("cannot start %d decompression threads for \"%s\".", threads, place.file.c_str());
  }
  if (place.text) place.headerLines = CountHeaderLines(place.file);
  bcf_hdr_t* hdr = bcf_hdr_read(fp);
  // The header was read once already (ReadVcfSamples); htslib's threads
  // read ahead, so damaged data further on can stop it here.
  if (hdr == nullptr)
    ImportError(
        "\"%s\" cannot be read to its end: its compressed data are damaged or cut short (--threads 1 "
        "names the line).",
        place.file.c_str());
  const int numSamples = bcf_hdr_nsamples(hdr);
  const int numKept = static_cast<int>(data.Kept.size());
  bcf1_t* textRec = bcf_init();
  if (textRec == nullptr) throw std::bad_alloc();

  std::vector<int> keptOf(numSamples, -1);
  for (int k = 0; k < numKept; ++k) keptOf[data.Kept[k]] = k;
  CallContext context;
  context.Place = &place;
  context.Data = &data;
  context.Hdr = hdr;
  context.NumSamples = numSamples;
  context.NumKept = numKept;
  context.KeptOf = keptOf.data();
  context.KeepHalfCalls = opts.KeepHalfCalls;

  // The fixed columns are read here in file order; the sample columns of
  // a batch of records are read by the workers (this thread among them)
  // while the next batch is filled. A batch's problems are reported in
  // file order once it is read, before any found later in the file.
  // The pool is made last, so that its threads are joined before the
  // batches and buffers they use are gone.
  std::vector<WorkerBuffers> buffers(static_cast<std::size_t>(std::max(threads, 1)));
  for (WorkerBuffers& w : buffers) w.HalfCalls.assign(data.Kept.size(), 0);
  PendingBatch batches[2];
  WorkerPool pool(threads);
  int filling = 0;
  bool inFlight = false;  // batches[1 - filling] is with the workers
  long nextSlot = 0;
  PendingRecord* current = nullptr;  // text: the record in hand, not yet queued

  auto readBatch = [&](PendingBatch& b, int worker) {
    WorkerBuffers& w = buffers[static_cast<std::size_t>(worker)];
    int8_t* const codes = data.Codes.data();
    for (int i; (i = b.Next.fetch_add(1)) < b.Used;) {
      PendingRecord& r = b.Records[static_cast<std::size_t>(i)];
      int8_t* const at = r.Calls ? codes + CodeIndex(r.Slot, 0, 0, numKept) : nullptr;
      if (place.text)
        ReadTextCalls(context, r, at, w.HalfCalls.data());
      else
        ReadBcfCalls(context, r, at, w);
    }
  };
  TextSource source;
  if (place.text) {
    if (hts_get_format(fp)->compression == no_compression)
      source.Plain = fp->fp.hfile;
    else
      source.Compressed = fp->fp.bgzf;
    batches[0].Text.resize(kBatchBytes);
  }
  // The codes are reserved for the records the whole file is likely to
  // hold, from the share of the file read so far, so that they are not
  // copied again and again as they grow; the reserve touches no memory.
  std::error_code sizeError;
  const double fileBytes = static_cast<double>(std::filesystem::file_size(place.file, sizeError));
  auto bytesRead = [&]() -> double {
    if (place.text && source.Plain != nullptr) return static_cast<double>(htell(source.Plain));
    return static_cast<double>(bgzf_tell(fp->fp.bgzf) >> 16);
  };
  auto start = [&](PendingBatch& b) {
    const std::size_t need = static_cast<std::size_t>(nextSlot) * static_cast<std::size_t>(numKept) * 2;
    if (need > data.Codes.capacity()) {
      const double done = bytesRead();
      double expect = 2.0 * static_cast<double>(need);
      if (!sizeError && done > 0 && fileBytes > done)
        expect = std::max(expect, 1.125 * static_cast<double>(need) * fileBytes / done);
      try {
        data.Codes.reserve(
            static_cast<std::size_t>(std::min(expect, 0.5 * static_cast<double>(data.Codes.max_size()))));
      } catch (const std::bad_alloc&) {
        // Too much to reserve at once: the codes grow as they come.
      }
    }
    data.Codes.resize(need);
    b.Next = 0;
    if (!pool.Inline()) pool.Start([&readBatch, &b](int worker) { readBatch(b, worker); });
  };
  // Reads what is left of the batch, waits for the workers, then reports
  // its first problem or takes its counts.
  auto finish = [&](PendingBatch& b) {
    readBatch(b, 0);
    pool.Wait();
    for (int i = 0; i < b.Used; ++i) {
      const PendingRecord& r = b.Records[static_cast<std::size_t>(i)];
      if (!r.Problem.empty()) {
        SetBeforeImportError(nullptr);
        ImportError("%s", r.Problem.c_str());
      }
      if (!r.Calls) continue;
      MarkerRecord& m = data.Markers[r.Marker];
      m.PhasedCalls = r.PhasedCalls;
      m.UnphasedHets = r.UnphasedHets;
      m.HalfCalls = r.HalfCalls;
    }
    b.Used = 0;
    b.Bytes = 0;
  };
  // Hands the filling batch to the workers and fills the other, which
  // takes over the text read ahead.
  auto dispatch = [&] {
    PendingBatch& b = batches[filling];
    PendingBatch& other = batches[1 - filling];
    if (inFlight) finish(other);
    if (place.text) {
      const std::size_t ahead = b.Filled - b.Scan;
      if (other.Text.size() < std::max(ahead, kBatchBytes)) other.Text.resize(std::max(ahead, kBatchBytes));
      std::memcpy(other.Text.data(), b.Text.data() + b.Scan, ahead);
      other.Scan = 0;
      other.Filled = ahead;
      b.Filled = b.Scan;
    }
    start(b);
    inFlight = true;
    filling = 1 - filling;
  };
  auto queue = [&](PendingRecord& r) {
    r.Problem.clear();
    r.PhasedCalls = r.UnphasedHets = r.HalfCalls = 0;
    current = nullptr;
    PendingBatch& b = batches[filling];
    ++b.Used;
    b.Bytes += place.text ? r.Length : r.Rec->shared.l + r.Rec->indiv.l;
    if (b.Used == kBatchRecords || b.Bytes >= kBatchBytes) dispatch();
  };
  // Text: the next line, in the filling batch's text from `at`; 1 for a
  // line, 0 at the end of the file, -1 when the data cannot be read.
  bool sourceEnded = false;
  auto nextLine = [&](std::size_t& at, std::size_t& length) -> int {
    while (true) {
      PendingBatch& b = batches[filling];
      const char* text = b.Text.data();
      const char* newline = static_cast<const char*>(std::memchr(text + b.Scan, '\n', b.Filled - b.Scan));
      if (newline != nullptr || (sourceEnded && b.Scan < b.Filled)) {
        at = b.Scan;
        length = (newline != nullptr ? static_cast<std::size_t>(newline - text) : b.Filled) - at;
        b.Scan = newline != nullptr ? at + length + 1 : b.Filled;
        // A line may end with a carriage return before its line feed.
        if (length > 0 && text[at + length - 1] == '\r') --length;
        return 1;
      }
      if (sourceEnded) return 0;
      if (b.Filled == b.Text.size()) {
        if (b.Used > 0) {
          dispatch();
          continue;
        }
        // No record refers to the text: the line read so far moves to the
        // start, and a line longer than the whole text gets more room.
        std::memmove(b.Text.data(), text + b.Scan, b.Filled - b.Scan);
        b.Filled -= b.Scan;
        b.Scan = 0;
        if (b.Filled == b.Text.size()) b.Text.resize(2 * b.Text.size());
      }
      const ssize_t got = source.Read(b.Text.data() + b.Filled, b.Text.size() - b.Filled);
      if (got < 0) return -1;
      if (got == 0) sourceEnded = true;
      b.Filled += static_cast<std::size_t>(got);
    }
  };
  // Before any problem found here: the problems of the records before it,
  // then the column count of the record in hand.
  SetBeforeImportError([&] {
    if (inFlight) finish(batches[1 - filling]);
    inFlight = false;
    start(batches[filling]);
    finish(batches[filling]);
    if (current != nullptr && !ColumnsAsHeader(context, *current)) ImportError("%s", current->Problem.c_str());
  });

  std::string chrom;
  long long lastPos = 0;
  long lastRecord = 0;
  std::set<std::string> finished;
  long record = 0;
  std::string format;
  kstring_t fixed = {0, 0, nullptr};
  while (true) {
    std::size_t at = 0, length = 0;
    int ret = 0;
    if (place.text) {
      ret = nextLine(at, length);
      if (ret == 0) break;
      ++record;
      if (ret < 0) ImportError("%s cannot be read (the file is damaged or cut short).", place.Of(record).c_str());
      if (length == 0) continue;
    }
    PendingRecord& e = batches[filling].Records[static_cast<std::size_t>(batches[filling].Used)];
    bcf1_t* rec = textRec;
    if (place.text) {
      e.Record = record;
      e.Calls = false;
      e.Text = batches[filling].Text.data() + at;
      e.Length = length;
      const kstring_t line = {length, length, const_cast<char*>(e.Text)};
      long tab8 = -1, tab9 = -1;
      const int tabs = FindFormatEnds(line, tab8, tab9);
      if (tab9 < 0) ImportError("%s", ColumnProblem(place, record, 1 + tabs, numSamples).c_str());
      e.CallsAt = static_cast<std::size_t>(tab9) + 1;
      current = &e;
      // htslib parses the fixed columns, from a copy; the calls are read by
      // the workers, strictly and only for the records that are used.
      format.assign(e.Text + tab8 + 1, static_cast<std::size_t>(tab9 - tab8 - 1));
      CheckFixedColumns(place, record, line);
      fixed.l = 0;
      if (kputsn(e.Text, static_cast<std::size_t>(tab8), &fixed) < 0) throw std::bad_alloc();
      ret = vcf_parse(&fixed, hdr, rec);
      if (ret < 0) RefusedRecord(place, record, data.SampleIds);
    } else {
      if (e.Rec == nullptr && (e.Rec = bcf_init()) == nullptr) throw std::bad_alloc();
      rec = e.Rec;
      ret = bcf_read(fp, hdr, rec);
      if (ret == -1) break;
      ++record;
      e.Record = record;
      e.Calls = false;
      // A record whose own sample count disagrees with the header's is
      // refused by htslib when its genotypes do not fit the count, and
      // passed when they do; it is named either way.
      if (ret < -1 && static_cast<int>(rec->n_sample) == numSamples)
        ImportError("%s cannot be read as a BCF record.", place.Of(record).c_str());
      if (static_cast<int>(rec->n_sample) != numSamples)
        ImportError("%s holds genotypes of %u %s; the header names %d.", place.Of(record).c_str(),
                    static_cast<unsigned>(rec->n_sample), rec->n_sample == 1 ? "sample" : "samples", numSamples);
    }
    // A chromosome or tag missing from the header is added to it by htslib;
    // the record itself is sound.
    if ((rec->errcode & ~(BCF_ERR_CTG_UNDEF | BCF_ERR_TAG_UNDEF)) != 0) {
      if (place.text) RefusedRecord(place, record, data.SampleIds);
      ImportError("%s cannot be read as a BCF record.", place.Of(record).c_str());
    }
    if (bcf_unpack(rec, BCF_UN_STR | BCF_UN_FLT) != 0 || rec->d.id == nullptr || rec->d.allele == nullptr)
      ImportError("%s cannot be read as a %s record (its ID, REF, ALT or FILTER are damaged).",
                  place.Of(record).c_str(), place.text ? "VCF" : "BCF");
    ++data.RecordsRead;
    MarkerRecord m;
    m.Chrom = bcf_seqname_safe(hdr, rec);
    m.Pos = static_cast<long long>(rec->pos) + 1;
    m.Id = rec->d.id;
    if (m.Id.empty())
      ImportError("%s: the ID column is empty; a marker without a name has the ID '.'.", place.Of(record).c_str());
    // REF gives the base(s) at the position; '.' or nothing is a record
    // that lost its REF column (ALT '.' is a site without alternative).
    if (rec->n_allele < 1 || rec->d.allele[0] == nullptr || rec->d.allele[0][0] == '\0' ||
        std::strcmp(rec->d.allele[0], ".") == 0)
      ImportError(
          "%s: the record has no REF allele (found \"%s\"); REF gives the reference base(s) at the "
          "position, for example A or ACG.",
          place.Of(record).c_str(), rec->n_allele < 1 || rec->d.allele[0] == nullptr ? "" : rec->d.allele[0]);
    for (int a = 1; a < rec->n_allele; ++a)
      if (rec->d.allele[a] == nullptr || rec->d.allele[a][0] == '\0')
        ImportError("%s: ALT allele %d is empty; ALT lists alleles separated by commas, or is '.' for none.",
                    place.Of(record).c_str(), a);
    if (m.Id == ".") m.Id = m.Chrom + ":" + std::to_string(m.Pos);
    m.Line = place.text ? place.headerLines + record : record;
    if (!MarkerSelected(sel, m.Chrom, m.Pos, m.Id)) {
      ++data.NotSelected;
      if (place.text) queue(e);
      continue;
    }
    if (m.Chrom != chrom) {
      if (finished.count(m.Chrom) != 0)
        ImportError(
            "%s: chromosome %s starts again after chromosome %s; the markers must be sorted by "
            "chromosome and position (each chromosome in one block).",
            place.Of(record).c_str(), m.Chrom.c_str(), chrom.c_str());
      if (!chrom.empty()) finished.insert(chrom);
      chrom = m.Chrom;
    } else if (m.Pos < lastPos) {
      ImportError(
          "%s: position %lld on chromosome %s comes after position %lld (%s); the markers must be "
          "sorted by position within each chromosome.",
          place.Of(record).c_str(), m.Pos, m.Chrom.c_str(), lastPos, place.Of(lastRecord).c_str());
    }
    lastPos = m.Pos;
    lastRecord = record;
    m.Allele1 = rec->n_allele > 0 ? rec->d.allele[0] : ".";
    m.Allele2 = rec->n_allele > 1 ? rec->d.allele[1] : ".";
    std::vector<std::string> alleles;
    for (int a = 0; a < rec->n_allele; ++a) alleles.push_back(rec->d.allele[a]);
    m.Skip = AlleleTypeSkip(alleles, !opts.KeepIndels);
    m.Pass = rec->d.n_flt == 0 || bcf_has_filter(hdr, rec, const_cast<char*>("PASS")) == 1;
    if (m.Skip == kKept && opts.PassOnly && !m.Pass) m.Skip = kNotPass;
    // POS 0 stands for a telomere: no place on any map.
    if (m.Skip == kKept && m.Pos < 1) m.Skip = kNoPosition;
    // The calls of a skipped record are never read, so a haploid call or an
    // allele beyond ALT there does not matter.
    if (m.Skip != kKept) {
      data.Markers.push_back(m);
      if (place.text) queue(e);
      continue;
    }

    // The calls go to the next slot of the codes.
    m.Slot = nextSlot++;
    e.Calls = true;
    e.Slot = m.Slot;
    e.Marker = data.Markers.size();
    e.NumAlleles = rec->n_allele;
    e.Chrom = m.Chrom;
    e.Pos = m.Pos;
    if (place.text) {
      e.GtAt = GtPlace(format);
      if (e.GtAt == std::string::npos) ImportError("%s has no GT (genotype) field.", place.Of(record).c_str());
    }
    data.Markers.push_back(m);
    queue(e);
  }
  if (inFlight) finish(batches[1 - filling]);
  start(batches[filling]);
  finish(batches[filling]);
  SetBeforeImportError(nullptr);
  free(fixed.s);
  data.HalfCalls.assign(data.Kept.size(), 0);
  for (const WorkerBuffers& w : buffers)
    for (int k = 0; k < numKept; ++k)
      data.HalfCalls[static_cast<std::size_t>(k)] += w.HalfCalls[static_cast<std::size_t>(k)];
  bcf_destroy(textRec);
  bcf_hdr_destroy(hdr);
  if (hts_close(fp) != 0)
    ImportError("\"%s\" cannot be read to its end (the file is damaged or cut short).", place.file.c_str());
  if (decompression.pool != nullptr) hts_tpool_destroy(decompression.pool);
}
