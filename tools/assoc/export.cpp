// The export of local ancestry for other tools: a bgzipped matrix of
// dosages and a bgzipped VCF (or a BCF), both written with htslib.
#include <cstdio>
#include <string>
#include <vector>

#include "assoc/assoc.h"

#if defined(VENDALOR_ASSOC_HTSLIB)
#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/vcf.h>

namespace {

// bgzf_write returns the number of bytes it took, or a negative value on error, so one comparison
// with the full length catches both. Data may still sit in the block buffer, so true here doesn't
// yet mean that it reached the disk.
bool WriteText(BGZF* out, const std::string& text) {
  return bgzf_write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Expects one name in samples per ancestry column, in the same order, and at least a.loci sites.
// The first failed write ends the loop through ok.
bool WriteMatrix(const std::string& path, const LocalAncestry& a, const std::vector<std::string>& samples,
                 const std::vector<ExportSite>& sites) {
  BGZF* out = bgzf_open(path.c_str(), "w");
  if (out == nullptr) return false;
  std::string line = "locus\tmarker";
  for (const std::string& s : samples) line += "\t" + s;
  bool ok = WriteText(out, line + "\n");
  char number[32];
  for (int j = 0; j < a.loci && ok; ++j) {
    line = std::to_string(j + 1) + "\t" + sites[static_cast<std::size_t>(j)].id;
    for (int c = 0; c < a.inds; ++c) {
      // Dosage is stored locus by locus: with 3 individuals, column 1 of locus index 2 is entry 2
      // * 3 + 1 = 7.
      std::snprintf(number, sizeof number, "\t%.6g", a.Dosage[static_cast<std::size_t>(j) * a.inds + c]);
      line += number;
    }
    ok = WriteText(out, line + "\n");
  }
  // The close stands first so that it runs even after a failed write. It also flushes the last
  // block, so its result counts towards success.
  return bgzf_close(out) == 0 && ok;
}

// Builds the header, then writes one record per locus. Failures are carried in ok rather than
// returned, so that every path past the null check reaches the clean-up at the end.
bool WriteVcf(const std::string& path, const LocalAncestry& a, bool phased, bool bcf,
              const std::vector<std::string>& samples, const std::vector<ExportSite>& sites) {
  bcf_hdr_t* hdr = bcf_hdr_init("w");
  if (hdr == nullptr) return false;
  bool ok = bcf_hdr_append(hdr, "##source=vendalor-assoc") == 0;
  std::vector<std::string> contigs;
  // Only neighbours are compared, so sites on chr1, chr1, chr2 give two contig lines, in the order
  // of the sites.
  for (const ExportSite& s : sites)
    if (contigs.empty() || contigs.back() != s.chrom) contigs.push_back(s.chrom);
  for (const std::string& c : contigs) ok = ok && bcf_hdr_append(hdr, ("##contig=<ID=" + c + ">").c_str()) == 0;
  ok = ok && bcf_hdr_append(hdr,
                            "##FORMAT=<ID=DS,Number=1,Type=Float,Description=\"Local-ancestry dosage: "
                            "posterior expected number of copies from cluster 1\">") == 0;
  if (phased)
    ok = ok && bcf_hdr_append(hdr, ("##FORMAT=<ID=CP,Number=" + std::to_string(a.rows) +
                                    ",Type=Float,Description=\"Posterior probability that each chromosome copy (in "
                                    "the order of the data file's rows) descends from cluster 1\">")
                                       .c_str()) == 0;
  else
    ok = ok && bcf_hdr_append(hdr,
                              "##FORMAT=<ID=AP,Number=3,Type=Float,Description=\"Posterior probabilities of "
                              "2, 1 and 0 copies from cluster 1\">") == 0;
  // Sample columns follow the order of samples, which must be that of the ancestry columns,
  // because the values below are placed by position alone.
  for (const std::string& s : samples) ok = ok && bcf_hdr_add_sample(hdr, s.c_str()) == 0;
  ok = ok && bcf_hdr_sync(hdr) == 0;
  // The mode sets the format, BCF or bgzipped VCF, as the path handed in ends in ".tmp". After a
  // header failure out stays null, which makes ok false on the next line.
  htsFile* out = ok ? hts_open(path.c_str(), bcf ? "wb" : "wz") : nullptr;
  ok = out != nullptr && bcf_hdr_write(out, hdr) == 0;
  bcf1_t* rec = bcf_init();
  std::vector<float> ds(static_cast<std::size_t>(a.inds)), probs(static_cast<std::size_t>(a.inds) * a.rows);
  for (int j = 0; j < a.loci && ok; ++j) {
    const ExportSite& s = sites[static_cast<std::size_t>(j)];
    bcf_clear(rec);
    // The lookup finds the chromosome by the contig lines added above.
    rec->rid = bcf_hdr_name2id(hdr, s.chrom.c_str());
    // htslib counts positions from 0 and the sites from 1: position 1 is stored as 0.
    rec->pos = s.pos - 1;
    const std::string alleles = s.ref + "," + s.alt;
    ok = bcf_update_id(hdr, rec, s.id.c_str()) == 0 && bcf_update_alleles_str(hdr, rec, alleles.c_str()) == 0;
    for (int c = 0; c < a.inds; ++c) {
      const std::size_t at = static_cast<std::size_t>(j) * a.inds + c;
      ds[static_cast<std::size_t>(c)] = static_cast<float>(a.Dosage[at]);
      for (int r = 0; r < a.rows; ++r)
        probs[static_cast<std::size_t>(c) * a.rows + r] = static_cast<float>(a.Probs[at * a.rows + r]);
    }
    // htslib divides the value count by the number of samples, so DS gets one value each and CP or
    // AP gets a.rows. That number has to agree with the header, which for AP means 3 rows.
    ok = ok && bcf_update_format_float(hdr, rec, "DS", ds.data(), a.inds) == 0 &&
         bcf_update_format_float(hdr, rec, phased ? "CP" : "AP", probs.data(), a.inds * a.rows) == 0 &&
         bcf_write(out, hdr, rec) == 0;
  }
  bcf_destroy(rec);
  // Closing flushes what is still buffered, so a full disk may show only here.
  if (out != nullptr && hts_close(out) != 0) ok = false;
  bcf_hdr_destroy(hdr);
  return ok;
}

// Writes under path + ".tmp", renamed over path when complete.
template <class Write>
bool WriteReplacing(const std::string& path, Write write, std::string& problem) {
  const std::string temp = path + ".tmp";
  // The rename runs only if the write succeeded; until then an earlier file under path stays as it
  // was.
  if (!write(temp) || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    problem = "could not write \"" + path + "\" (a missing folder, no permission, or a full disk?)";
    return false;
  }
  return true;
}

}  // namespace

bool ExportAvailable() { return true; }

bool ExportAncestry(const std::string& prefix, const LocalAncestry& a, bool phased, bool bcf,
                    const std::vector<std::string>& samples, const std::vector<ExportSite>& sites,
                    std::string& problem) {
  // The matrix comes first. If it fails, the VCF isn't tried; if the VCF fails, the finished
  // matrix stays.
  return WriteReplacing(
             prefix + ".tsv.gz", [&](const std::string& p) { return WriteMatrix(p, a, samples, sites); }, problem) &&
         WriteReplacing(
             prefix + (bcf ? ".bcf" : ".vcf.gz"),
             [&](const std::string& p) { return WriteVcf(p, a, phased, bcf, samples, sites); }, problem);
}

#else

bool ExportAvailable() { return false; }

// Same signature as the htslib variant, so callers need no conditional code.
bool ExportAncestry(const std::string&, const LocalAncestry&, bool, bool, const std::vector<std::string>&,
                    const std::vector<ExportSite>&, std::string& problem) {
  problem = "this build has no htslib, which the export needs (scripts/install-deps.sh installs it)";
  return false;
}

#endif
