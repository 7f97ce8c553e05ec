// Genotypes from a VCF or BCF file (plain or bgzipped), through htslib.
#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// Columns of a record line (one more than its tabs), and where the 8th and
// 9th tabs stand (the ends of INFO and FORMAT), -1 when absent.
long CountColumns(const kstring_t& line, long& tab8, long& tab9) {
  tab8 = tab9 = -1;
  long tabs = 0;
  std::size_t k = 0;
  for (; k < line.l && tabs < 9; ++k) {
    if (line.s[k] != '\t') continue;
    ++tabs;
    if (tabs == 8) tab8 = static_cast<long>(k);
    if (tabs == 9) tab9 = static_cast<long>(k);
  }
  return 1 + tabs + static_cast<long>(std::count(line.s + k, line.s + line.l, '\t'));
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

}  // namespace

void ReadVcfGenotypes(const ImportOptions& opts, MarkerSelection& sel, ImportData& data) {
  VcfPlace place;
  place.file = data.GenotypeFile;
  htsFile* fp = hts_open(place.file.c_str(), "r");
  if (fp == nullptr) ImportError("cannot open the genotype file \"%s\".", place.file.c_str());
  place.text = hts_get_format(fp)->format == vcf;
  // Decompression in htslib's worker threads; the records still come in
  // file order, so the result does not depend on the thread count.
  if (hts_get_format(fp)->compression == bgzf) {
    const int threads =
        opts.Threads > 0 ? opts.Threads : static_cast<int>(std::min(4u, std::thread::hardware_concurrency()));
    if (threads > 1 && hts_set_threads(fp, threads) != 0)
      ImportError("cannot start %d decompression threads for \"%s\".", threads, place.file.c_str());
  }
  if (place.text) place.headerLines = CountHeaderLines(place.file);
  bcf_hdr_t* hdr = bcf_hdr_read(fp);
  if (hdr == nullptr) ImportError("the header of \"%s\" cannot be read.", place.file.c_str());
  const int numSamples = bcf_hdr_nsamples(hdr);
  const int numKept = static_cast<int>(data.Kept.size());
  data.HalfCalls.assign(data.Kept.size(), 0);
  bcf1_t* rec = bcf_init();
  int32_t* gt = nullptr;
  int gtCapacity = 0;

  std::string chrom;
  long long lastPos = 0;
  long lastRecord = 0;
  std::set<std::string> finished;
  long record = 0;
  // Every record holds the 9 fixed columns and one per sample of the
  // header. htslib drops surplus sample columns without a word, so text
  // records are counted here before it parses them.
  const long needColumns = 9 + numSamples;
  kstring_t line = {0, 0, nullptr};
  std::string format;
  const char* callsAt = nullptr;
  const char* callsEnd = nullptr;
  std::vector<int> keptOf(numSamples, -1);
  for (int k = 0; k < numKept; ++k) keptOf[data.Kept[k]] = k;
  while (true) {
    int ret;
    if (place.text) {
      ret = hts_getline(fp, '\n', &line);
      if (ret == -1) break;
      ++record;
      if (ret < -1) ImportError("%s cannot be read (the file is damaged or cut short).", place.Of(record).c_str());
      if (line.l == 0) continue;
      long tab8 = -1, tab9 = -1;
      const long columns = CountColumns(line, tab8, tab9);
      if (columns != needColumns)
        ImportError(
            "%s has %ld tab-separated columns; with %d %s named in the header's #CHROM line each "
            "record needs %ld (9 fixed columns and one per sample). %s",
            place.Of(record).c_str(), columns, numSamples, numSamples == 1 ? "sample" : "samples", needColumns,
            columns > needColumns ? "Check the #CHROM line for a missing sample name and the record for a stray tab."
                                  : "Check the record for a missing sample column or a tab written as spaces.");
      // htslib parses the fixed columns; the calls are read here, strictly
      // and only for the records that are used.
      format.assign(line.s + tab8 + 1, static_cast<std::size_t>(tab9 - tab8 - 1));
      callsAt = line.s + tab9 + 1;
      callsEnd = line.s + line.l;
      line.s[tab8] = '\0';
      line.l = static_cast<std::size_t>(tab8);
      ret = vcf_parse(&line, hdr, rec);
      if (ret < 0) RefusedRecord(place, record, data.SampleIds);
    } else {
      ret = bcf_read(fp, hdr, rec);
      if (ret == -1) break;
      ++record;
      if (ret < -1) ImportError("%s cannot be read as a BCF record.", place.Of(record).c_str());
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
    bcf_unpack(rec, BCF_UN_STR | BCF_UN_FLT);
    ++data.RecordsRead;
    MarkerRecord m;
    m.Chrom = bcf_seqname_safe(hdr, rec);
    m.Pos = static_cast<long long>(rec->pos) + 1;
    m.Id = rec->d.id;
    if (m.Id == ".") m.Id = m.Chrom + ":" + std::to_string(m.Pos);
    m.Line = place.text ? place.headerLines + record : record;
    if (!MarkerSelected(sel, m.Chrom, m.Pos, m.Id)) {
      ++data.NotSelected;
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
      continue;
    }

    // Stores the call of kept sample k, checked against the ploidy the data
    // file needs and the alleles the record lists.
    m.Slot = static_cast<long>(data.Codes.size() / (static_cast<std::size_t>(numKept) * 2));
    data.Codes.resize(data.Codes.size() + static_cast<std::size_t>(numKept) * 2);
    const int numAlleles = rec->n_allele;
    auto store = [&](int k, const Call& call) {
      const int s = data.Kept[k];
      int8_t* out = &data.Codes[CodeIndex(m.Slot, k, 0, numKept)];
      // A lone "." is a missing call of any ploidy.
      if (call.copies == 0 || (call.copies == 1 && call.allele[0] < 0)) {
        out[0] = out[1] = kCodeMissing;
        return;
      }
      if (call.copies == 1)
        ImportError(
            "%s: sample \"%s\" has a haploid call at %s:%lld; the data file needs two allele copies "
            "for every individual (select the diploid chromosomes with --autosome or --chr, or leave "
            "the sample out with --keep).",
            place.Of(record).c_str(), data.SampleIds[s].c_str(), m.Chrom.c_str(), m.Pos);
      if (call.copies != 2)
        ImportError(
            "%s: sample \"%s\" has a call of %d allele copies at %s:%lld; the data file holds "
            "diploid individuals only.",
            place.Of(record).c_str(), data.SampleIds[s].c_str(), call.copies, m.Chrom.c_str(), m.Pos);
      for (int copy = 0; copy < 2; ++copy) {
        const int allele = call.allele[copy];
        if (allele >= numAlleles || allele > 1)
          ImportError("%s: the call of sample \"%s\" refers to allele %d, but the record lists only REF and %s.",
                      place.Of(record).c_str(), data.SampleIds[s].c_str(), allele,
                      numAlleles > 1 ? "one ALT" : "no ALT");
        out[copy] = allele < 0 ? kCodeMissing : allele == 0 ? kCodeFirst : kCodeSecond;
      }
      if ((out[0] == kCodeMissing) != (out[1] == kCodeMissing)) {
        // A half call (./1): one copy called. By default neither copy is
        // trusted, as a half call usually marks a doubtful genotype.
        ++m.HalfCalls;
        ++data.HalfCalls[k];
        if (!opts.KeepHalfCalls) out[0] = out[1] = kCodeMissing;
      } else if (out[0] != kCodeMissing) {
        if (call.phased)
          ++m.PhasedCalls;
        else if (out[0] != out[1])
          ++m.UnphasedHets;
      }
    };
    if (place.text) {
      // The position of GT among the FORMAT keys.
      std::size_t gtAt = 0, start = 0;
      while (true) {
        const std::size_t colon = format.find(':', start);
        if (format.compare(start, colon == std::string::npos ? std::string::npos : colon - start, "GT") == 0) break;
        if (colon == std::string::npos) {
          gtAt = std::string::npos;
          break;
        }
        start = colon + 1;
        ++gtAt;
      }
      if (gtAt == std::string::npos) ImportError("%s has no GT (genotype) field.", place.Of(record).c_str());
      const char* p = callsAt;
      for (int s = 0; s < numSamples; ++s) {
        const int k = keptOf[s];
        // The common column: a diploid GT of single-digit alleles alone,
        // such as "0|1" followed by a tab.
        if (gtAt == 0 && callsEnd - p >= 3 && (p[1] == '|' || p[1] == '/') && (p + 3 == callsEnd || p[3] == '\t') &&
            (p[0] == '.' || (p[0] >= '0' && p[0] <= '9')) && (p[2] == '.' || (p[2] >= '0' && p[2] <= '9'))) {
          if (k >= 0) {
            Call call;
            call.copies = 2;
            call.allele[0] = p[0] == '.' ? -1 : p[0] - '0';
            call.allele[1] = p[2] == '.' ? -1 : p[2] - '0';
            call.phased = p[1] == '|';
            store(k, call);
          }
          p += 4;
          continue;
        }
        const char* colEnd = static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(callsEnd - p)));
        if (colEnd == nullptr) colEnd = callsEnd;
        if (k >= 0) {
          const char* gtStart = p;
          for (std::size_t f = 0; f < gtAt && gtStart < colEnd; ++f) {
            const char* colon =
                static_cast<const char*>(std::memchr(gtStart, ':', static_cast<std::size_t>(colEnd - gtStart)));
            gtStart = colon == nullptr ? colEnd : colon + 1;
          }
          Call call;
          if (!ParseGt(gtStart, colEnd, call)) {
            const char* gtEnd =
                static_cast<const char*>(std::memchr(gtStart, ':', static_cast<std::size_t>(colEnd - gtStart)));
            ImportError(
                "%s: sample \"%s\" has the genotype \"%s\"; a GT value is allele numbers or '.' "
                "separated by '/' or '|' (for example 0/1, 1|0 or ./.).",
                place.Of(record).c_str(), data.SampleIds[s].c_str(),
                std::string(gtStart, gtEnd == nullptr ? colEnd : gtEnd).c_str());
          }
          store(k, call);
        }
        p = colEnd + 1;
      }
    } else {
      int numEntries = bcf_get_genotypes(hdr, rec, &gt, &gtCapacity);
      if (numEntries <= 0) ImportError("%s has no GT (genotype) field.", place.Of(record).c_str());
      const int perSample = numEntries / numSamples;
      for (int k = 0; k < numKept; ++k)
        store(k, BcfCall(gt + static_cast<std::size_t>(data.Kept[k]) * perSample, perSample));
    }
    data.Markers.push_back(m);
  }
  free(line.s);
  free(gt);
  bcf_destroy(rec);
  bcf_hdr_destroy(hdr);
  hts_close(fp);
}
