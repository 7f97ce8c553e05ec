// Genotypes from a PLINK 1 binary fileset: .bim (markers), .fam (samples,
// read by ReadFamFile) and .bed in SNP-major mode.
#include <algorithm>
#include <cstdio>
#include <map>

#include "import.h"
#include "textfile.h"

void ReadPlinkGenotypes(const ImportOptions& opts, MarkerSelection& sel, ImportData& data) {
  const std::string bimPath = opts.BedPrefix + ".bim";
  const std::string bedPath = opts.BedPrefix + ".bed";
  data.HalfCalls.assign(data.Kept.size(), 0);
  std::vector<std::string> lines;
  if (!ReadTextLines(bimPath, lines)) ImportError("cannot open the PLINK marker file \"%s\".", bimPath.c_str());
  while (!lines.empty() && SplitWords(lines.back()).empty()) lines.pop_back();
  const std::size_t numSnps = lines.size();
  const std::size_t numSamples = data.SampleIds.size();
  const std::size_t bytesPerSnp = (numSamples + 3) / 4;

  std::FILE* bed = std::fopen(bedPath.c_str(), "rb");
  if (bed == nullptr) ImportError("cannot open the PLINK genotype file \"%s\".", bedPath.c_str());
  unsigned char magic[3] = {0, 0, 0};
  std::size_t got = std::fread(magic, 1, 3, bed);
  if (got < 3 || magic[0] != 0x6c || magic[1] != 0x1b)
    ImportError("\"%s\" does not start with the PLINK .bed signature (bytes 6c 1b).", bedPath.c_str());
  if (magic[2] != 0x01)
    ImportError(
        "\"%s\" is in individual-major mode; only SNP-major .bed files are read (rewrite it with "
        "plink --make-bed).",
        bedPath.c_str());
  std::fseek(bed, 0, SEEK_END);
  const long size = std::ftell(bed);
  const long expected = 3 + static_cast<long>(numSnps * bytesPerSnp);
  if (size != expected)
    ImportError("\"%s\" has %ld bytes; for %zu %s in \"%s\" and %zu %s in the .fam file it needs %ld.", bedPath.c_str(),
                size, numSnps, numSnps == 1 ? "marker" : "markers", bimPath.c_str(), numSamples,
                numSamples == 1 ? "sample" : "samples", expected);
  std::fseek(bed, 3, SEEK_SET);

  const int numKept = static_cast<int>(data.Kept.size());
  std::vector<unsigned char> bytes(bytesPerSnp);
  std::map<std::string, std::size_t> chromRank;  // chromosomes by first appearance
  std::size_t firstUnsorted = 0;
  long long unsortedAfter = 0;
  std::string prevChrom;
  long long prevPos = 0, prevLine = 0;
  for (std::size_t k = 0; k < numSnps; ++k) {
    if (std::fread(bytes.data(), 1, bytesPerSnp, bed) != bytesPerSnp)
      ImportError("\"%s\" could not be read to its end.", bedPath.c_str());
    std::vector<std::string> words = SplitWords(lines[k]);
    if (words.size() != 6)
      ImportError(
          "line %zu of \"%s\" has %zu entries; a .bim line needs 6 (chromosome, marker ID, "
          "centimorgans, base-pair position, allele 1, allele 2).",
          k + 1, bimPath.c_str(), words.size());
    MarkerRecord m;
    m.Chrom = words[0];
    m.Id = words[1];
    if (!ParseWholeInt(words[3], m.Pos))
      ImportError("line %zu of \"%s\": the base-pair position \"%s\" is not a whole number.", k + 1, bimPath.c_str(),
                  words[3].c_str());
    m.Allele1 = words[4];
    m.Allele2 = words[5];
    m.Line = static_cast<long long>(k + 1);
    ++data.RecordsRead;
    if (!MarkerSelected(sel, m.Chrom, m.Pos, m.Id)) {
      ++data.NotSelected;
      continue;
    }
    const bool chromSeen = chromRank.count(m.Chrom) != 0;
    chromRank.emplace(m.Chrom, chromRank.size());
    m.Skip = AlleleTypeSkip({m.Allele1, m.Allele2}, !opts.KeepIndels);
    // PLINK writes 0 for an unknown position and a negative one for a
    // marker it excludes.
    if (m.Skip == kKept && m.Pos < 1) m.Skip = kNoPosition;
    if (m.Skip != kKept) {
      data.Markers.push_back(m);
      continue;
    }
    // PLINK itself reads an unsorted .bim; its markers are put in order
    // below, each keeping its genotype slot.
    if (firstUnsorted == 0 && prevLine != 0 &&
        ((chromSeen && prevChrom != m.Chrom) || (prevChrom == m.Chrom && m.Pos < prevPos))) {
      firstUnsorted = k + 1;
      unsortedAfter = prevLine;
    }
    prevChrom = m.Chrom;
    prevPos = m.Pos;
    prevLine = static_cast<long long>(k + 1);
    m.Slot = static_cast<long>(data.Codes.size() / (static_cast<std::size_t>(numKept) * 2));
    data.Codes.resize(data.Codes.size() + static_cast<std::size_t>(numKept) * 2);
    for (int j = 0; j < numKept; ++j) {
      const int s = data.Kept[j];
      // Two bits per sample, the first sample in the low bits: 0 both copies
      // A1, 1 missing, 2 one A1 and one A2, 3 both A2.
      const int bits = (bytes[s / 4] >> (2 * (s % 4))) & 3;
      int8_t* out = &data.Codes[CodeIndex(m.Slot, j, 0, numKept)];
      static const int8_t kFirst[4] = {kCodeFirst, kCodeMissing, kCodeFirst, kCodeSecond};
      static const int8_t kSecond[4] = {kCodeFirst, kCodeMissing, kCodeSecond, kCodeSecond};
      out[0] = kFirst[bits];
      out[1] = kSecond[bits];
      if (bits == 2) ++m.UnphasedHets;
    }
    data.Markers.push_back(m);
  }
  std::fclose(bed);
  if (firstUnsorted != 0) {
    // Chromosomes in the order they first appear, positions rising; the sort
    // is stable, so of two records at one position the first in the file
    // stays first.
    std::stable_sort(data.Markers.begin(), data.Markers.end(), [&](const MarkerRecord& a, const MarkerRecord& b) {
      const std::size_t ra = chromRank[a.Chrom], rb = chromRank[b.Chrom];
      return ra != rb ? ra < rb : a.Pos < b.Pos;
    });
    std::printf(
        "Note: \"%s\" is not sorted by chromosome and position (line %zu comes after line %lld); its "
        "markers are read in position order.\n",
        bimPath.c_str(), firstUnsorted, unsortedAfter);
  }
}
