// Short names, the fixed notation of map distances, and placing markers on
// the genetic map.
#include <cmath>

#include "import.h"
#include "import_fixture.h"

namespace {

// The number after '~' is the name's place in the list counted from 1, not a count of duplicates:
// the two "dup" entries stand third and fourth and become "dup~3" and "dup~4". Neither copy keeps
// the plain name.
TEST(ImportShortNames, KeepsWhatFitsAndNumbersTheRest) {
  // Markers keep 14 characters: a suffix "~n" leaves 14 - 2 for the name.
  const std::vector<std::string> names = {"rs1",       "a_very_long_marker_name", "dup", "dup", "x~y",
                                          "has space", "exactly14chars"};
  // "a_very_long_" is 12 characters, so with "~2" it fills the 14 exactly. A '~' or a blank inside
  // a name becomes '_', and such a name gets a number even though it was short enough. A name of
  // exactly 14 characters is kept.
  const std::vector<std::string> expected = {"rs1",   "a_very_long_~2", "dup~3",         "dup~4",
                                             "x_y~5", "has_space~6",    "exactly14chars"};
  EXPECT_EQ(ShortNames(names, 14), expected);
}

// The limit is inclusive: the ID of 11 characters stays whole, while the one of 12 is cut to 9 to
// make room for "~4".
TEST(ImportShortNames, LabelsOfElevenCharacters) {
  const std::vector<std::string> ids = {"NA00001", "a_rather_long_sample_id", "12345678901", "123456789012"};
  const std::vector<std::string> expected = {"NA00001", "a_rather_~2", "12345678901", "123456789~4"};
  EXPECT_EQ(ShortNames(ids, 11), expected);
}

TEST(ImportShortNames, GeneratedNamesNeverCollideWithKeptOnes) {
  // "a~2" would be the short form of the second name; a kept name can
  // never hold '~', so the first is renamed as well.
  const std::vector<std::string> names = {"a~2", "a", "a"};
  std::vector<std::string> result = ShortNames(names, 14);
  // The numbers come from three different places in the list, so the results differ even where the
  // shortened names are equal. The '~' of the first name is turned into '_' before its own suffix
  // is added.
  EXPECT_EQ(result, (std::vector<std::string>{"a_2~1", "a~2", "a~3"}));
}

TEST(ImportFormatMorgans, FixedNotationOfAtMostNineCharacters) {
  struct Case {
    long long units;  // 1e-7 Morgans
    const char* text;
  };
  const Case cases[] = {
      {0, "0.0000000"},
      {1, "0.0000001"},
      {50000, "0.0050000"},
      {99999999, "9.9999999"},
      {100000000, "10.000000"},
      {123456789, "12.345679"},
      // 99.9999999 rounds up to 100 with six decimals, which no longer fits.
      {999999999, "100.00000"},
      {-5, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatMorgans(c.units), c.text) << c.units;
    if (c.units >= 0) {
      // The reader keeps 9 characters and reads them back to within the
      // last decimal written.
      EXPECT_LE(std::string(c.text).size(), 9u);
      // Half a unit of the fifth decimal, the coarsest rounding among these rows. The negative row
      // is left out above because its empty text holds no number to read back.
      EXPECT_NEAR(std::strtod(c.text, nullptr), c.units * 1e-7, 5e-6);
    }
  }
}

// The prefix is matched in either case, and what follows it is returned unchanged.
TEST(ImportNormalizeChrom, DropsAChrPrefixOnly) {
  EXPECT_EQ(NormalizeChrom("chr1"), "1");
  EXPECT_EQ(NormalizeChrom("CHRX"), "X");
  EXPECT_EQ(NormalizeChrom("Chr22"), "22");
  // Nothing would be left after the prefix, so the name stays whole.
  EXPECT_EQ(NormalizeChrom("chr"), "chr");
  EXPECT_EQ(NormalizeChrom("1"), "1");
}

// Between two points the position is linear in base pairs; outside them the nearest interval is
// continued. Position 50 on chromosome 1 lies 50 bp below the first point at 0.01 cM per bp, so it
// gets 1.0 - 0.5 = 0.5 cM.
TEST(ImportPlaceOnMap, InterpolatesInsideAndExtrapolatesOutside) {
  GeneticMap gmap;
  // The two lists run in parallel, base pairs in ascending order and the centimorgans of the same
  // points.
  gmap["1"] = MapPoints{{100, 200, 400}, {1.0, 2.0, 2.0}};
  gmap["2"] = MapPoints{{50}, {7.0}};
  struct Case {
    const char* chrom;
    long long pos;
    bool placed;
    double cm;
    const char* placement;
  };
  // By hand: 1 cM per 100 bp between 100 and 200, flat from 200 to 400.
  const Case cases[] = {
      {"1", 100, true, 1.0, "map"},
      {"chr1", 150, true, 1.5, "interpolated"},
      {"1", 300, true, 2.0, "interpolated"},
      {"1", 50, true, 0.5, "extrapolated"},   // first interval continued down
      {"1", 500, true, 2.0, "extrapolated"},  // last interval is flat
      {"2", 50, true, 7.0, "map"},
      {"2", 60, false, 0, ""},  // one point gives no interval
      {"3", 10, false, 0, ""},
  };
  for (const Case& c : cases) {
    // Starting values that no placed row expects, so a call that returned true without setting
    // both would fail the checks below.
    double cm = -1;
    const char* placement = "";
    // The map is keyed by the name without its prefix, and the "chr1" row shows that the lookup
    // strips the prefix from the marker's chromosome too.
    ASSERT_EQ(PlaceOnMap(gmap, c.chrom, c.pos, cm, placement), c.placed) << c.chrom << ":" << c.pos;
    if (!c.placed) continue;
    EXPECT_DOUBLE_EQ(cm, c.cm) << c.chrom << ":" << c.pos;
    EXPECT_STREQ(placement, c.placement) << c.chrom << ":" << c.pos;
  }
}

// With no format given, the name's ending or the columns decide the layout. A given format wins
// over the name: "table" makes a file called genetic.map be read as chromosome, position, cM, here
// with Windows line ends.
TEST_F(ImportTest, MapFileLayouts) {
  struct Case {
    const char* name;
    const char* format;  // --map-format, or empty
    const char* text;
  };
  // The same two map points of chromosome 1 in each layout.
  const Case cases[] = {
      {"genetic.map", "", "1 rsA 0.5 1000\n1 rsB 9 -1\n1 rsC 2.5 3000\n"},  // a negative position is excluded
      {"genetic.bim", "", "chr1 rsA 0.5 1000 A G\nchr1 rsC 2.5 3000 C T\n"},
      {"genetic.txt", "", "chromosome position cM\n1 1000 0.5\n# comment\n\n1 3000 2.5\n"},
      {"genetic.dat", "plink", "1 rsA 0.5 1000\n1 rsC 2.5 3000\n"},
      {"genetic.map", "table", "1 1000 0.5\r\n1 3000 2.5\r\n"},
  };
  // Two rows share the name genetic.map, so each file is read before the next row writes its own.
  for (const Case& c : cases) {
    WriteFile(c.name, c.text);
    GeneticMap gmap = ReadGeneticMap(Path(c.name), c.format);
    // Checked before the lookups by key below, which would add an empty entry for a chromosome
    // that is not there.
    ASSERT_EQ(gmap.count("1"), 1u) << c.name;
    EXPECT_EQ(gmap["1"].Bp, (std::vector<long long>{1000, 3000})) << c.name;
    EXPECT_EQ(gmap["1"].Cm, (std::vector<double>{0.5, 2.5})) << c.name;
  }
}

}  // namespace

namespace {

// The same map of two chromosomes in every layout, plain and gzip, given as
// one file, as a pattern of one file per chromosome, or as two --map files.
// Chromosome 1: 0.5 cM at 1000 bp, 2.5 cM at 3000 bp; chromosome 2: 0 cM at
// 1000 bp, 1 cM at 3000 bp.
struct MapFile {
  const char* Name;
  const char* Text;
};
// One map in one layout, with the --map values that name its files and the text the import must
// print about it.
struct MapLayoutCase {
  std::string Name;
  std::vector<MapFile> Files;
  bool Gzip;
  // The first '@' only marks a file of the test folder and is cut off before use. A second one
  // stays: "@gm_chr@.txt" is passed on as the pattern gm_chr@.txt.
  std::vector<std::string> MapArgs;
  // Fragments looked up one by one in the console text; their order is not checked.
  std::vector<const char*> Console;
};
void PrintTo(const MapLayoutCase& c, std::ostream* os) { *os << c.Name; }

const char* const kChrBpCm = "1 1000 0.5\n1 3000 2.5\n2 1000 0\n2 3000 1\n";
// The rate column does not agree with the cM column: 1 cM/Mb over 2000 bp would be 0.002 cM, not
// 2. The expected distances come out only if positions are taken from the last column.
const char* const kHapMap =
    "Chromosome\tPosition(bp)\tRate(cM/Mb)\tMap(cM)\nchr1\t1000\t1\t0.5\nchr1\t3000\t0\t2.5\n"
    "chr2\t1000\t0.5\t0\nchr2\t3000\t0\t1\n";
const char* const kPosChrCm = "pos chr cM\n1000 1 0.5\n3000 1 2.5\n1000 2 0\n3000 2 1\n";
const char* const kPlinkMap = "1 rsA 0.5 1000\n1 rsB 2.5 3000\n2 rsC 0 1000\n2 rsD 1 3000\n";
// These two files have no chromosome column; the chromosome comes from the part of the file name
// that the '@' of the pattern stands for.
const char* const kPerChrom1 = "position COMBINED_rate(cM/Mb) Genetic_Map(cM)\n1000 1 0.5\n3000 0 2.5\n";
const char* const kPerChrom2 = "position COMBINED_rate(cM/Mb) Genetic_Map(cM)\n1000 0.5 0\n3000 0 1\n";

std::vector<MapLayoutCase> MapLayoutCases() {
  const char* const header = "recognised from its header line";
  std::vector<MapLayoutCase> cases;
  for (bool gz : {false, true}) {
    const std::string z = gz ? "Gzip" : "Plain";
    cases.push_back({"ChrBpCm",
                     {{"map.txt", kChrBpCm}},
                     gz,
                     {"@map.txt"},
                     {"4 points on 2 chromosomes; layout chr bp cM, by its 3 columns."}});
    cases.push_back({"HapMap",
                     {{"hapmap.txt", kHapMap}},
                     gz,
                     {"@hapmap.txt"},
                     {"layout chr position rate(cM/Mb) cM, recognised from its header line."}});
    cases.push_back({"PosChrCm", {{"shapeit.txt", kPosChrCm}}, gz, {"@shapeit.txt"}, {"layout pos chr cM, ", header}});
    cases.push_back({"PlinkMap",
                     {{"genetic.map", kPlinkMap}},
                     gz,
                     {"@genetic.map"},
                     {"layout PLINK .map/.bim (chr, ID, cM, bp), by its file name."}});
    cases.push_back({"Pattern",
                     {{"gm_chr1.txt", kPerChrom1}, {"gm_chr2.txt", kPerChrom2}},
                     gz,
                     {"@gm_chr@.txt"},
                     {"2 files, 4 points on 2 chromosomes; layout position rate(cM/Mb) cM, one chromosome per file"}});
    cases.push_back({"TwoMaps",
                     {{"one.txt", "chr bp cM\n1 1000 0.5\n1 3000 2.5\n"}, {"two.map", "2 rsC 0 1000\n2 rsD 1 3000\n"}},
                     gz,
                     {"@one.txt", "@two.map"},
                     {"2 points on 1 chromosome; layout chr bp cM, recognised from its header line.",
                      "2 points on 1 chromosome; layout PLINK .map/.bim"}});
    // The 6 must equal the number of cases added in one pass. A case added without raising it
    // would leave one name without its suffix in both passes, and googletest refuses duplicate
    // test names.
    for (std::size_t k = cases.size() - 6; k < cases.size(); ++k) cases[k].Name += z;
  }
  return cases;
}

class MapLayouts : public ImportTest, public ::testing::WithParamInterface<MapLayoutCase> {};

TEST_P(MapLayouts, GiveTheSameDistances) {
  const MapLayoutCase& c = GetParam();
  for (const MapFile& f : c.Files) {
    // The layout chosen by file name must also be found for genetic.map.gz, as the PlinkMap case
    // expects the same console text plain and compressed.
    const std::string name = std::string(f.Name) + (c.Gzip ? ".gz" : "");
    if (c.Gzip)
      WriteGzip(name, f.Text);
    else
      WriteFile(name, f.Text);
  }
  // The markers at 1000 and 3000 bp fall on map points; those at 2000 bp fall between points and
  // are interpolated.
  WriteVcf("in.vcf", VcfText({"A", "B"}, {{"1", 1000, "a", "A", "G", {"0|1", "1|1"}},
                                          {"1", 2000, "b", "A", "G", {"0|1", "0|0"}},
                                          {"1", 3000, "c", "A", "G", {"1|1", "0|1"}},
                                          {"2", 2000, "d", "A", "G", {"0|1", "0|0"}},
                                          {"2", 3000, "e", "A", "G", {"0|0", "0|1"}}}));
  std::vector<std::string> args = {"--vcf", Path("in.vcf")};
  for (const std::string& m : c.MapArgs) args.insert(args.end(), {"--map", Path(m.substr(1)) + (c.Gzip ? ".gz" : "")});
  const std::string console = RunOk(args);
  for (const char* text : c.Console) EXPECT_NE(console.find(text), std::string::npos) << text << "\n" << console;
  EXPECT_EQ(console.find("Warning: the genetic map"), std::string::npos) << console;
  ReadBack back = ReadOutput();
  // By hand: 1.5 cM at 2000 bp on chromosome 1, 0.5 cM at 2000 bp on
  // chromosome 2; in Morgans between neighbours:
  EXPECT_EQ(back.MapDistances, (std::vector<double>{-1, 0.01, 0.01, -1, 0.005}));
}

INSTANTIATE_TEST_SUITE_P(Import, MapLayouts, ::testing::ValuesIn(MapLayoutCases()),
                         [](const auto& p) { return p.param.Name; });

TEST_F(ImportTest, EveryChromosomeTheMapLacksIsNamedWithItsCount) {
  // Chromosomes 2 and X are absent, and chromosome 3 has one point at 100 bp, which cannot place
  // the marker at 150 bp.
  WriteFile("map.txt", "1 1000 0\n1 5000 2\n3 100 1\n");
  WriteVcf("in.vcf", VcfText({"A", "B"}, {{"1", 2000, "a", "A", "G", {"0|1", "1|1"}},
                                          {"2", 100, "b", "A", "G", {"0|1", "0|0"}},
                                          {"2", 200, "c", "A", "G", {"1|1", "0|1"}},
                                          {"3", 150, "d", "A", "G", {"0|1", "0|0"}},
                                          {"X", 100, "e", "A", "G", {"0|0", "0|1"}}}));
  const std::string console = RunOk({"--vcf", Path("in.vcf"), "--map", Path("map.txt")});
  EXPECT_NE(console.find("Warning: the genetic map has no chromosome 2 (2 markers), X (1 marker); their markers are "
                         "skipped"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("a single point on chromosome 3 (1 marker)"), std::string::npos) << console;
  // Two markers on chromosome 2, one on X and one on 3; only marker "a" is kept.
  EXPECT_NE(console.find("         4  not in the genetic map"), std::string::npos) << console;
}

}  // namespace
