/*
 * Writes small genotype files, runs the reader and the allele recoding on them, and compares the
 * filled arrays and the printed text with expected values. The run parameters are globals, so a
 * test sets them first, then sizes its arrays from them, and only then calls the code under test.
 * Reads that end in a stop run in a child process, where exit status and output become part of the
 * comparison. The chunked reader is held against the plain one on the same file, for several
 * thread counts, chunk sizes and both genotype layouts. Recoding has its own order: FindMaxAlleles
 * gives the count that goes into MAXALLELES, which CountAlleles and the size of its translation
 * table depend on.
 */
#include "datain/datain.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "datain/chunks.h"
#include "params/params.h"
#include "test_support.h"

namespace {

// Death tests look at standard error; the program writes every message to
// standard output, so the dying child sends its standard output there.
void StdoutToStderr() {
  // Text still in the buffer has to leave for the old destination first. After dup2 it would come
  // out on standard error and spoil the exact comparisons made there.
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
}

// The arrays the run pipeline hands to the reader, sized from the run
// parameters and zero-filled.
struct DataArrays {
  // Ordered by individual, then copy, then locus: the code of individual i, copy k, locus l is at
  // (i * LINES + k) * NUMLOCI + l. With 2 copies and 3 loci, individual 1, copy 0, locus 2 is
  // entry 8.
  std::vector<int> Genotypes;
  std::vector<double> MapDistances;
  std::vector<std::string> MarkerNames;
  std::vector<IndividualRecord> Individual;
  // One row of NUMLOCI values per individual, not per copy, because the file has a single phase
  // row for each individual.
  std::vector<double> PhaseInfo;
  std::vector<int> NonPolyAlleles;
  std::vector<std::string> NonPolyNames;
};

// Call this after the parameters of the test are set: the sizes are taken from the globals at this
// moment, and a later change of NUMINDS, LINES or NUMLOCI would leave the arrays too short or too
// long for the reader.
DataArrays AllocateData() {
  DataArrays a;
  // The cast makes the whole product run in size_t, so a large sample cannot overflow int on the
  // way.
  a.Genotypes.assign(static_cast<std::size_t>(NUMINDS) * LINES * NUMLOCI, 0);
  a.MapDistances.assign(NUMLOCI, 0.0);
  a.MarkerNames.assign(NUMLOCI, "");
  a.Individual.assign(NUMINDS, IndividualRecord{});
  a.PhaseInfo.assign(static_cast<std::size_t>(NUMINDS) * NUMLOCI, 0.0);
  // The test for a positive count keeps a negative parameter from turning into a huge unsigned
  // size; without such markers both arrays are empty.
  a.NonPolyAlleles.assign(NONPOLYMORPHICMARKERS > 0 ? NONPOLYMORPHICMARKERS : 0, 0);
  a.NonPolyNames.assign(NONPOLYMORPHICMARKERS > 0 ? NONPOLYMORPHICMARKERS : 0, "");
  return a;
}

// Goes through the overload of ReadInputFile that takes a plain int array for the genotypes.
// ReadOutcome further down uses the one that takes a GenotypeTable.
void ReadInto(DataArrays& a) {
  ReadInputFile(DATAFILE, a.Genotypes.data(), a.MapDistances.data(), a.MarkerNames.data(), a.Individual.data(),
                a.PhaseInfo.data(), a.NonPolyAlleles.data(), a.NonPolyNames.data());
}

// Each test gets the default parameters with every column switched off and a
// data file in a fresh folder.
class DataFile : public ::testing::Test {
 protected:
  void SetUp() override {
    PresetValues();
    // The way of reading is a global like the parameters, so it is set back here and again in
    // TearDown. A test that picks threads or chunks then cannot affect its neighbours.
    SetDataReading(DataReading{});
    LABEL = POPDATA = POPFLAG = PHENOTYPE = 0;
    EXTRACOLS = 0;
    MAXPOPS = 2;
    // mkdtemp replaces the end of the pattern in place, so it needs a writable buffer, and the
    // folder name can be taken from that buffer only after the call. A failed ASSERT here keeps
    // the test body from running.
    std::vector<char> pattern = TempFolderPattern("datain_test");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern.data();
    DATAFILE = dir_ + "/genotypes.txt";
  }
  void TearDown() override {
    SetDataReading(DataReading{});
    // The global stream may still be open when a test ends. It is closed before the folder goes,
    // and set to null so that the next test does not close it a second time.
    if (INPUT != nullptr) std::fclose(INPUT);
    INPUT = nullptr;
    std::filesystem::remove_all(dir_);
  }
  // Writes the data file byte for byte.
  void WriteData(const std::string& text) {
    // Binary mode keeps the carriage returns and NUL bytes that several tests depend on. The
    // stream closes at the end of the function, so the text is complete on disk before a reader
    // opens it.
    std::ofstream out(DATAFILE, std::ios::binary);
    out << text;
  }
  // Reads the data file and returns what the reader printed.
  std::string ReadCaptured(DataArrays& a) {
    testing::internal::CaptureStdout();
    ReadInto(a);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  std::string dir_;
};

// ---------------------------------------------------------------------------
// Reading the layout

// Every layout switch at once: marker names, map distances, all four leading
// columns, two extra columns, phase rows and non-polymorphic rows.
void FullLayout() {
  // Token count for this layout: 3 names, 3 distances, then for each individual two rows of 4 + 2
  // + 3 = 9 tokens and 3 phase values, then 2 names and 2 fixed alleles. That makes 6 + 2 * 21 + 4
  // = 52.
  NUMINDS = 2;
  LINES = 2;
  NUMLOCI = 3;
  MARKERNAMES = MAPDISTANCES = 1;
  LABEL = POPDATA = POPFLAG = PHENOTYPE = 1;
  EXTRACOLS = 2;
  PHASEINFO = 1;
  NONPOLYMORPHICMARKERS = 2;
}

// Rows of the file are counted in tokens, not in line feeds. The same 52 tokens are laid out in
// four ways and must fill the arrays identically, without a warning. The -9 codes come back as
// read, since turning codes into indices is a later step.
TEST_F(DataFile, SameTokensReadAlikeWhateverTheLineBreaks) {
  const std::string documented =
      "mA mB mC\n"
      "-1 0.25 7.5\n"
      "ann 2 1 0 x y 101 102 103\n"
      "ann 2 1 0 x y 104 105 106\n"
      "0.1 0.2 0.3\n"
      "bob -3 0 1 x y 201 -9 203\n"
      "bob -3 0 1 x y 204 205 -9\n"
      "1 0 0.5\n"
      "np1 np2\n"
      "4 6\n";
  std::string oneLine = documented;
  for (char& c : oneLine)
    if (c == '\n') c = ' ';
  std::string tokenPerLine;
  for (char c : documented) tokenPerLine += (c == ' ') ? '\n' : c;
  // White space before the first token, blank lines between tokens, tabs and trailing blank lines
  // all come together here. The blanks of the documented text become \" \\n\\n \" and a tab by
  // turns.
  std::string mixedSpace = "\t\n  ";
  bool tab = false;
  for (char c : documented) {
    if (c == ' ') {
      mixedSpace += tab ? "\t" : " \n\n ";
      tab = !tab;
    } else {
      mixedSpace += c;
    }
  }
  mixedSpace += "\n \n\t\n";

  for (const std::string& text : {documented, oneLine, tokenPerLine, mixedSpace}) {
    SCOPED_TRACE(text);
    FullLayout();
    WriteData(text);
    // Fresh zero-filled arrays for each text, so that values from the pass before cannot stand in
    // for ones this pass failed to store.
    DataArrays a = AllocateData();
    EXPECT_EQ(ReadCaptured(a), "");
    EXPECT_EQ(a.MarkerNames, (std::vector<std::string>{"mA", "mB", "mC"}));
    EXPECT_EQ(a.MapDistances, (std::vector<double>{-1.0, 0.25, 7.5}));
    EXPECT_EQ(a.Individual[0].Label, "ann");
    EXPECT_EQ(a.Individual[0].Population, 2);
    EXPECT_EQ(a.Individual[0].PopFlag, 1);
    EXPECT_EQ(a.Individual[0].Phenotype, 0);
    EXPECT_EQ(a.Individual[1].Label, "bob");
    EXPECT_EQ(a.Individual[1].Population, -3);
    EXPECT_EQ(a.Individual[1].PopFlag, 0);
    EXPECT_EQ(a.Individual[1].Phenotype, 1);
    // Row k of an individual is copy k, loci in order.
    EXPECT_EQ(a.Genotypes, (std::vector<int>{101, 102, 103, 104, 105, 106, 201, -9, 203, 204, 205, -9}));
    EXPECT_EQ(a.PhaseInfo, (std::vector<double>{0.1, 0.2, 0.3, 1.0, 0.0, 0.5}));
    EXPECT_EQ(a.NonPolyNames, (std::vector<std::string>{"np1", "np2"}));
    EXPECT_EQ(a.NonPolyAlleles, (std::vector<int>{4, 6}));
  }
}

// Here the copy changes fastest in the file, while the array keeps the copies apart. The code 22
// is token 4 of its row after the population (locus 1 * 3 copies + copy 1) and lands at entry 1 *
// 2 + 1 = 3 of the individual.
TEST_F(DataFile, OneRowPerIndividualHoldsTheCopiesOfALocusSideBySide) {
  NUMINDS = 2;
  LINES = 3;
  NUMLOCI = 2;
  ONEROWPERIND = 1;
  POPDATA = 1;
  WriteData("1 11 12 13 21 22 23\n2 31 32 33 41 42 43\n");
  DataArrays a = AllocateData();
  EXPECT_EQ(ReadCaptured(a), "");
  // Individual 0: copy 0 holds 11 and 21, copy 1 holds 12 and 22, ...
  EXPECT_EQ(a.Genotypes, (std::vector<int>{11, 21, 12, 22, 13, 23, 31, 41, 32, 42, 33, 43}));
  EXPECT_EQ(a.Individual[1].Population, 2);
}

// The codes tell copy and locus apart: copy k holds 10 k + 1 and 10 k + 2, so copy 3 of four reads
// 31 32. The expected list is built in file order, which is also the array order when each copy
// has its own row. The phenotype is repeated on all rows of an individual, as the rows must agree.
TEST_F(DataFile, AnyPloidyIsReadRowByRow) {
  for (int ploidy : {1, 4}) {
    SCOPED_TRACE(ploidy);
    NUMINDS = 2;
    LINES = ploidy;
    NUMLOCI = 2;
    PHENOTYPE = 1;
    std::string text;
    std::vector<int> expected;
    for (int i = 0; i < NUMINDS; ++i)
      for (int k = 0; k < LINES; ++k) {
        text += std::to_string(i) + " " + std::to_string(10 * k + 1) + " " + std::to_string(10 * k + 2) + "\n";
        expected.push_back(10 * k + 1);
        expected.push_back(10 * k + 2);
      }
    WriteData(text);
    DataArrays a = AllocateData();
    EXPECT_EQ(ReadCaptured(a), "");
    EXPECT_EQ(a.Genotypes, expected);
    EXPECT_EQ(a.Individual[1].Phenotype, 1);
  }
}

// The limits differ by kind of token: 14 characters for a marker name, 11 for a label and 9 for an
// integer. The minus sign counts as one of the 9, so -12345678901 keeps only eight digits and
// becomes -12345678.
TEST_F(DataFile, OverlongTokensAreCutWithoutWarning) {
  NUMINDS = 1;
  LINES = 1;
  NUMLOCI = 2;
  MARKERNAMES = 1;
  LABEL = 1;
  WriteData("abcdefghijklmnopqrst m2\nlabel_15_chars_ 123456789012 -12345678901\n");
  DataArrays a = AllocateData();
  EXPECT_EQ(ReadCaptured(a), "");
  EXPECT_EQ(a.MarkerNames[0], "abcdefghijklmn");
  EXPECT_EQ(a.Individual[0].Label, "label_15_ch");
  EXPECT_EQ(a.Genotypes[0], 123456789);
  EXPECT_EQ(a.Genotypes[1], -12345678);
}

TEST_F(DataFile, IntegerTokensConvertByTheirLeadingInteger) {
  // Tokens that pass the integer check, with the value stored for each.
  struct Case {
    std::string token;
    int value;
  };
  // Digits and minus signs pass the check in any position, and the value is then the integer the
  // text starts with, or 0 if it starts with none: 3-1 gives 3 and --2 gives 0. The strings with a
  // NUL are given an explicit length, because construction from the bare literal would end at the
  // NUL.
  const std::vector<Case> cases = {
      {"-9", -9},
      {"007", 7},
      {"999999999", 999999999},
      {"-99999999", -99999999},
      {"---------", 0},
      {"-", 0},
      {"3-1", 3},
      {"--2", 0},
      // A NUL ends the token's text; the rest of the token is dropped.
      {std::string("12\0x5", 5), 12},
      {std::string("\0ab", 3), 0},
  };
  NUMINDS = 1;
  LINES = 1;
  // One individual with one row, and one locus per token, so that entry l of the genotypes is the
  // value stored for case l.
  NUMLOCI = static_cast<int>(cases.size());
  std::string text;
  for (const Case& c : cases) text += c.token + " ";
  WriteData(text + "\n");
  DataArrays a = AllocateData();
  EXPECT_EQ(ReadCaptured(a), "");
  for (std::size_t l = 0; l < cases.size(); ++l) EXPECT_EQ(a.Genotypes[l], cases[l].value) << "locus " << l;
}

// The carriage return of a line end must not stick to the last token of a row, where it would make
// 2 or 1 fail its number check. The blank line at the end, itself a carriage return and a line
// feed, must not count as surplus data.
TEST_F(DataFile, CarriageReturnLineFeedReadsAsLineFeed) {
  NUMINDS = 2;
  LINES = 2;
  NUMLOCI = 2;
  LABEL = 1;
  PHASEINFO = 1;
  WriteData("a 1 2\r\na 3 4\r\n0.5 1\r\nb 5 6\r\nb 7 8\r\n0 0.25\r\n\r\n");
  DataArrays a = AllocateData();
  EXPECT_EQ(ReadCaptured(a), "");
  EXPECT_EQ(a.Individual[0].Label, "a");
  EXPECT_EQ(a.Individual[1].Label, "b");
  EXPECT_EQ(a.Genotypes, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(a.PhaseInfo, (std::vector<double>{0.5, 1.0, 0.0, 0.25}));
}

// With ECHODATA on, the reader itself prints the sample once the file is read. The empty output
// expected by the other reading tests shows that the preset leaves it off.
TEST_F(DataFile, EchoFollowsASuccessfulRead) {
  NUMINDS = 1;
  LINES = 2;
  NUMLOCI = 2;
  ECHODATA = 1;
  WriteData("1 2\n3 4\n");
  DataArrays a = AllocateData();
  EXPECT_EQ(ReadCaptured(a),
            "Ind:   Genotype_data . . . .\n"
            "  1:   1   2 \n"
            "  1:   3   4 \n"
            "\n");
}

// ---------------------------------------------------------------------------
// Stops while reading: every warning of the file, then the diagnostics.

const std::string kLayoutIntro =
    "----------------------------------\n"
    "There were errors in the input file (listed above). According to \n"
    "\"mainparams\" the input file should contain ";
// A full stop message is put together in a fixed order: the warnings, kLayoutIntro, the sentence
// about the layout, the count of rows with their average, this heading, one row per entry count,
// kRule and kKillLine.
const std::string kTableIntro =
    "entries per line.  The following shows the number of entries in each\n"
    "line of the input file:\n\n"
    "# Entries:   Line numbers\n";
const std::string kRule = "----------------------------------\n";

// Individual and locus are counted from 1. A bad token in the population column is listed one past
// the last locus: with three loci it is shown as locus 4.
std::string IntWarning(int ind, int loc, const std::string& token) {
  return "\nWARNING! Probable error in the input file.  \nIndividual " + std::to_string(ind) + ", locus " +
         std::to_string(loc) + ";  encountered the following data \n\"" + token + "\" when expecting an integer\n\n";
}

// Rows that belong to no individual carry a number outside 1 .. NUMINDS: 0 in the map-distance
// row, and 3 in the fixed-allele row of a sample with one individual.
std::string EofWarning(int shown) {
  return "\n\nWARNING:  Unexpected end of input file.  The details of the\n"
         "input file are set in mainparams.  I ran out of data while reading\n"
         "the data for individual " +
         std::to_string(shown) + ".\n\n";
}

// One file that must end the run. The configure step is applied on top of freshly preset
// parameters, and expected is the entire output, so a surplus or repeated message fails as well.
struct StopCase {
  const char* name;
  std::function<void()> configure;
  std::string data;
  std::string expected;
};

std::vector<StopCase> StopCases() {
  return {
      {"bad integers in genotype and population columns",
       [] {
         // The bad population appears twice because each of the two rows of individual 2 is
         // checked. Reading goes on past a bad integer, so 2.5 in the last row is still found, and
         // the warnings stand in file order. The average is 16 tokens over 4 rows, 4.00.
         NUMINDS = 2;
         LINES = 2;
         NUMLOCI = 3;
         POPDATA = 1;
       },
       "1 12a 2 3\n1 4 5 6\nx 1 2 3\nx 1 2.5 3\n",
       IntWarning(1, 1, "12a") + IntWarning(2, 4, "x") + IntWarning(2, 4, "x") + IntWarning(2, 2, "2.5") +
           kLayoutIntro + " 4 rows with 4 entries .\n\n" +
           "There are 4 rows of data in the input file, with an average of 4.00\n" + kTableIntro +
           "        4:   1--4\n" + kRule + kKillLine},
      {"every leading column disagrees between rows",
       [] {
         // Each leading column that differs from the first row gets its own warning, in column
         // order. The genotypes 5 and 6 differ too, but the copies of an individual are free to do
         // so.
         NUMINDS = 1;
         LINES = 2;
         NUMLOCI = 1;
         LABEL = POPDATA = POPFLAG = PHENOTYPE = 1;
       },
       "a 1 1 1 5\nb 2 0 0 6\n",
       "\nWARNING! Possible error in the input file. The value of label\n"
       "does not agree across lines for individual 1\n"
       "\nWARNING! Possible error in the input file. The value of pop\n"
       "does not agree across lines for individual 1\n"
       "\nWARNING! Possible error in the input file. The value of popflag\n"
       "does not agree across lines for individual 1\n"
       "\nWARNING! Possible error in the input file. The value of phenotype\n"
       "does not agree across lines for individual 1\n" +
           kLayoutIntro + " 2 rows with 5 entries .\n\n" +
           "There are 2 rows of data in the input file, with an average of 5.00\n" + kTableIntro +
           "        5:   1, 2\n" + kRule + kKillLine},
      {"phase value out of range and phase value of bad form",
       [] {
         // The two phase messages count differently: the range message names individual 0 and
         // locus 0, the one about the form of the number names individual 1 and locus 2. A change
         // that unifies them would break this exact text.
         NUMINDS = 1;
         LINES = 2;
         NUMLOCI = 2;
         PHASEINFO = 1;
       },
       "1 2\n3 4\n1.2 0.5.1\n",
       "Phase information for individual 0 locus 0 (1.200) is not a real in [0.0,1.0] \n"
       "\nWARNING! Possible error in the input file.  Non-Real \n"
       "number in an unexpected place: encountered 0.5.1 while reading\n"
       "the data for individual 1\n"
       "and locus 2\n" +
           kLayoutIntro + " 2 rows with 2 entries " +
           "\nplus an additional row for each individual (after the first genotypes) \n"
           "containing 2 entries of phase information.\n\n" +
           "There are 3 rows of data in the input file, with an average of 2.00\n" + kTableIntro +
           "        2:   1--3\n" + kRule + kKillLine},
      {"end of file in the map-distance row",
       [] {
         // Two of three distances are there, so the data ends before any individual is begun. The
         // table still counts the line that was found: 2 entries in 1 row.
         NUMINDS = 1;
         LINES = 2;
         NUMLOCI = 3;
         MAPDISTANCES = 1;
       },
       "0.1 0.2\n",
       EofWarning(0) + kLayoutIntro + "one row with 3 entries \n prior to  2 rows with 3 entries .\n\n" +
           "There are 1 rows of data in the input file, with an average of 2.00\n" + kTableIntro + "        2:   1\n" +
           kRule + kKillLine},
      {"end of file inside an individual, in its extra columns",
       [] {
         NUMINDS = 2;
         LINES = 1;
         NUMLOCI = 2;
         EXTRACOLS = 3;
       },
       "e e e 1 2\ne e\n",
       EofWarning(2) + kLayoutIntro + " 2 rows with 5 entries .\n\n" +
           "There are 2 rows of data in the input file, with an average of 3.50\n" + kTableIntro +
           "        2:   2\n        5:   1\n" + kRule + kKillLine},
      {"end of file in the non-polymorphic rows, after a bad fixed allele",
       [] {
         // Both problems are reported: the bad allele does not end the reading, which then runs
         // out at the third of three alleles. The rows hold 2, 2, 3 and 2 entries, hence 9 / 4 =
         // 2.25.
         NUMINDS = 1;
         LINES = 1;
         NUMLOCI = 2;
         MARKERNAMES = 1;
         NONPOLYMORPHICMARKERS = 3;
       },
       "m1 m2\n1 2\nn1 n2 n3\nA 1\n",
       IntWarning(3, 1, "A") + EofWarning(3) + kLayoutIntro +
           "one row with 2 entries \n prior to  1 rows with 2 entries .\n\n" +
           "\nplus two additional lines with 3 entries, the first containing names of non polymorphic markers \n"
           "with the second containing the fixed alleles\n" +
           "There are 4 rows of data in the input file, with an average of 2.25\n" + kTableIntro +
           "        2:   1, 2, 4\n        3:   3\n" + kRule + kKillLine},
      {"one token too many",
       [] {
         // The arrays are full after 1 and 2, and the 3 is noticed because a token is left over.
         // The blank line after it is not counted as a row, so the average is 3 / 2 = 1.50.
         NUMINDS = 1;
         LINES = 1;
         NUMLOCI = 2;
       },
       "1 2\n3\n\n",
       "\n\nWARNING:  There may be more data in the input file\n"
       "than indicated by the program constants.  Check the values\n"
       "entered for NUMLOCI and NUMINDS, etc, in the program constants.\n\n\n" +
           kLayoutIntro + " 1 rows with 2 entries .\n\n" +
           "There are 2 rows of data in the input file, with an average of 1.50\n" + kTableIntro +
           "        1:   2\n        2:   1\n" + kRule + kKillLine},
      {"a lone carriage return is part of a token",
       [] {
         // Only the carriage return directly before the line feed belongs to the line end. The one
         // before that stays in the token, which becomes a 2 with a carriage return and fails the
         // integer check.
         NUMINDS = 1;
         LINES = 1;
         NUMLOCI = 2;
       },
       "1 2\r\r\n",
       IntWarning(1, 2, "2\r") + kLayoutIntro + " 1 rows with 2 entries .\n\n" +
           "There are 1 rows of data in the input file, with an average of 2.00\n" + kTableIntro + "        2:   1\n" +
           kRule + kKillLine},
  };
}

TEST_F(DataFile, ProblemsAreListedBeforeOneStop) {
  for (const StopCase& c : StopCases()) {
    SCOPED_TRACE(c.name);
    // Switches set by the case before, such as MAPDISTANCES or PHASEINFO, would otherwise carry
    // over to this one. The columns and the file name are set again after the reset, in the same
    // order as in SetUp.
    PresetValues();
    LABEL = POPDATA = POPFLAG = PHENOTYPE = 0;
    EXTRACOLS = 0;
    DATAFILE = dir_ + "/genotypes.txt";
    c.configure();
    WriteData(c.data);
    DataArrays a = AllocateData();
    // The reader runs in a child process, so its exit ends neither the loop nor the test program.
    // Eq compares the whole text, whereas a plain string would be taken as a regular expression
    // found somewhere in the output.
    EXPECT_EXIT(
        {
          StdoutToStderr();
          ReadInto(a);
        },
        testing::ExitedWithCode(1), testing::Eq(c.expected));
  }
}

// With no file to count, neither the layout sentence nor the table of entries is printed, only the
// reason and the closing line.
TEST_F(DataFile, MissingFileStopsAtOnce) {
  NUMINDS = NUMLOCI = 1;
  DATAFILE = dir_ + "/absent";
  DataArrays a = AllocateData();
  EXPECT_EXIT(
      {
        StdoutToStderr();
        ReadInto(a);
      },
      testing::ExitedWithCode(1), testing::Eq("Unable to open the file " + DATAFILE + ".\n" + kKillLine));
}

TEST_F(DataFile, HostileBytesEndInAnOrderlyStop) {
  // Binary bytes with NULs and no sensible layout, and a single line of
  // several megabytes without any white space.
  std::string binary;
  // A fixed generator gives the same bytes on each run, so a failure can be repeated. The
  // arithmetic is unsigned, where wrapping around is defined, and the top byte is taken since the
  // low bits of such a generator have short periods.
  unsigned state = 12345;
  for (int k = 0; k < 200000; ++k) {
    state = state * 1103515245u + 12345u;
    binary.push_back(static_cast<char>(state >> 24));
  }
  const std::string longLine(4 * 1024 * 1024, '7');
  for (const std::string* text : std::vector<const std::string*>{&binary, &longLine}) {
    NUMINDS = 3;
    LINES = 2;
    NUMLOCI = 5;
    POPDATA = 1;
    WriteData(*text);
    DataArrays a = AllocateData();
    // Which warnings appear depends on the bytes, so only the heading of the table is looked for.
    // It is printed after the warnings; together with exit code 1 it shows that the reader came to
    // its own stop and was not ended by a signal.
    EXPECT_EXIT(
        {
          StdoutToStderr();
          ReadInto(a);
        },
        testing::ExitedWithCode(1), testing::ContainsRegex("# Entries:   Line numbers"));
  }
}

// ---------------------------------------------------------------------------
// Reading in parallel chunks: the same arrays and the same messages as the
// plain reader, whatever the threads, the chunk size and the problem.

// Everything a read leaves behind, as text: what it printed, how it ended
// and, when it returned, every array it filled.
// The genotypes are read into the compact layout of one byte per copy, as
// a run reads them, or into the general layout of one int.
std::string ReadOutcome(const DataReading& how, bool compact) {
  // In a child process a stop becomes a result that can be compared like any other, and globals
  // changed by the read do not reach the next one. When the reader stops, the text ends with its
  // messages and no arrays follow.
  const ChildResult run = RunInChild([&how, compact] {
    SetDataReading(how);
    DataArrays a = AllocateData();
    GenotypeTable table = GenotypeTable::Over(a.Genotypes.data());
    // The table first works on the int array. For the compact layout it is replaced by an empty
    // one with a byte per code, and the int array then serves only for its size, which is the
    // number of codes.
    if (compact) {
      table = GenotypeTable();
      table.Compact.assign(a.Genotypes.size(), 0);
    }
    ReadInputFile(DATAFILE, table, a.MapDistances.data(), a.MarkerNames.data(), a.Individual.data(), a.PhaseInfo.data(),
                  a.NonPolyAlleles.data(), a.NonPolyNames.data());
    std::printf("== arrays%s\n", table.Failed() ? " (codes lost)" : "");
    // Code gives back the value as it stood in the file in either layout, so the texts of a
    // compact and a general read can be equal character by character.
    for (std::size_t at = 0; at < a.Genotypes.size(); ++at) std::printf("%d ", table.Code(at));
    std::printf("\n");
    for (int l = 0; l < NUMLOCI; ++l) std::printf("[%s] %.17g\n", a.MarkerNames[l].c_str(), a.MapDistances[l]);
    for (const IndividualRecord& r : a.Individual)
      std::printf("[%s] %d %d %d\n", r.Label.c_str(), r.Population, r.PopFlag, r.Phenotype);
    // Seventeen significant digits tell any two different doubles apart, so equal text means that
    // the same value was stored.
    for (double v : a.PhaseInfo) std::printf("%.17g ", v);
    std::printf("\n");
    for (std::size_t m = 0; m < a.NonPolyNames.size(); ++m)
      std::printf("[%s] %d\n", a.NonPolyNames[m].c_str(), a.NonPolyAlleles[m]);
  });
  return "status " + std::to_string(run.status) + "\n" + run.out;
}

// Every layout switch, four individuals of two rows and five loci: the
// rows of the documented layout, one token list per line.
using Rows = std::vector<std::vector<std::string>>;
// The settings after FullLayout override its sample size and extra columns; two rows per
// individual and two fixed markers remain. A genotype row then has 5 leading tokens and 5 codes,
// so locus l stands in column 5 + l of the rows below.
void ChunkLayout() {
  FullLayout();
  NUMINDS = 4;
  NUMLOCI = 5;
  EXTRACOLS = 1;
}
Rows ChunkRows() {
  Rows rows = {{"mA", "mB", "mC", "mD", "mE"}, {"0.1", "-2", "7.5", "1e-3", "0"}};
  // Codes of each kind of the compact layout: held in their byte (up to
  // 253), the missing -9, and kept beside the bytes (254, below 0).
  const char* codes[] = {"1", "2", "-9", "13", "0", "-104", "7", "253", "254"};
  // Runs on across all rows instead of starting again in each. With 9 codes and 5 loci, the kinds
  // of code move from locus to locus and from copy to copy.
  int next = 0;
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 2; ++k) {
      // The leading tokens depend on the individual alone, so its two rows agree until a case
      // changes one of them.
      std::vector<std::string> row = {"ind" + std::to_string(i), std::to_string(i % 3 - 1), "1", std::to_string(i % 2),
                                      "x"};
      for (int l = 0; l < 5; ++l) row.push_back(codes[next++ % 9]);
      rows.push_back(row);
    }
    rows.push_back({"0.5", "1", "0", ".25", "0.125"});
  }
  rows.push_back({"np1", "np2"});
  rows.push_back({"3", "4"});
  return rows;
}
// The feed follows the last row too. Passing a blank as the feed puts the whole file on one line.
std::string Text(const Rows& rows, const std::string& feed = "\n") {
  std::string text;
  for (const std::vector<std::string>& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) text += (c > 0 ? " " : "") + row[c];
    text += feed;
  }
  return text;
}
// The rows of individual i (0 .. 3): its first row, second row, phase row.
std::size_t RowOf(int i, int part) { return 2 + static_cast<std::size_t>(i) * 3 + part; }

TEST_F(DataFile, ChunkedReadingMatchesThePlainReader) {
  struct Case {
    const char* name;
    std::function<std::string()> text;
    // Whether the plain reader must end with status 1. It is checked separately, because two
    // readers that agree on the wrong ending would otherwise pass.
    bool stops;
  };
  auto changed = [](std::size_t row, std::size_t column, const std::string& token) {
    // Captures by value, since the returned function runs later in the loop, when the arguments of
    // this call are gone. Each run starts from a fresh ChunkRows, so a change stays within its
    // case.
    return [=] {
      Rows rows = ChunkRows();
      rows[row][column] = token;
      return Text(rows);
    };
  };
  // The file cut just before its token `token` (counted from 0).
  auto cut = [](int token) {
    // Steps to the start of token t and, unless it is the last one wanted, past its end. For
    // cut(3) the search stops at position 9, the start of mD, and the file that remains is the
    // three names with the blank after them.
    return [=] {
      std::string text = Text(ChunkRows());
      std::size_t at = 0;
      for (int t = 0; t <= token; ++t) {
        at = text.find_first_not_of(" \n", at);
        if (t < token) at = text.find_first_of(" \n", at);
      }
      return text.substr(0, at);
    };
  };
  const int perIndividual = 2 * 10 + 5;  // two rows of 10 tokens and a phase row
  const std::vector<Case> cases = {
      {"a well-formed file", [] { return Text(ChunkRows()); }, false},
      {"carriage-return line feeds", [] { return Text(ChunkRows(), "\r\n"); }, false},
      {"every token on one line", [] { return Text(ChunkRows(), " "); }, false},
      {"one token per line, blank lines between",
       [] {
         std::string text;
         for (char c : Text(ChunkRows())) text += c == ' ' ? std::string("\n\n\t") : std::string(1, c);
         return text + "\n\n";
       },
       false},
      // The line table of these comes from lines of many lengths.
      {"one token per line, blank lines between, one token too many",
       [] {
         std::string text;
         for (char c : Text(ChunkRows())) text += c == ' ' ? std::string("\n\n\t") : std::string(1, c);
         return text + "\n\n8\n\n";
       },
       true},
      {"carriage-return line feeds and a bad genotype",
       [] {
         // The carriage return in front of the 5 is not followed by a line feed, so it belongs to
         // the token and spoils the integer. The tail ends in a line with two carriage returns, of
         // which the first is likewise no part of a line end.
         Rows rows = ChunkRows();
         rows[RowOf(2, 1)][7] = "\r5";
         return Text(rows, " \r\n") + "\r\n\r\r\n";
       },
       true},
      {"a bad genotype in the first individual", changed(RowOf(0, 0), 5, "12a"), true},
      {"a bad genotype in the last individual", changed(RowOf(3, 1), 9, "x"), true},
      {"bad genotypes in three individuals",
       [] {
         // Loci 1, 4 and 2 of individuals 0, 2 and 3, counted from 0. Small chunks put them in
         // different pieces of work, and the warnings must still come out in file order.
         Rows rows = ChunkRows();
         rows[RowOf(0, 1)][6] = "1.5";
         rows[RowOf(2, 0)][9] = "NA";
         rows[RowOf(3, 1)][7] = "?";
         return Text(rows);
       },
       true},
      // Each of these is of a form the chunks leave to the plain reader.
      {"a genotype that passes the check in an unusual form", changed(RowOf(1, 0), 5, "3-1"), false},
      {"a lone minus sign as a genotype", changed(RowOf(2, 1), 8, "-"), false},
      {"an overlong genotype cut without warning", changed(RowOf(0, 1), 7, "123456789012"), false},
      {"genotypes of nine characters",
       [] {
         // Both tokens fill the nine characters an integer may have, one with leading zeros and
         // one with a minus sign, so nothing is cut and the values are 7 and -12345678.
         Rows rows = ChunkRows();
         rows[RowOf(0, 0)][9] = "000000007";
         rows[RowOf(3, 1)][6] = "-12345678";
         return Text(rows);
       },
       false},
      {"a lone carriage return inside a row", changed(RowOf(1, 1), 5, "2\r"), true},
      {"a NUL byte inside a genotype and a label",
       [] {
         Rows rows = ChunkRows();
         // The literal is split in two because \"\\05\" would be read as a single octal escape.
         // The length 3 counts the 4, the NUL and the 5.
         rows[RowOf(1, 0)][6] = std::string(
             "4\0"
             "5",
             3);
         rows[RowOf(2, 0)][0] = std::string(
             "ab\0"
             "cd",
             5);
         // The two labels of individual 2 differ only after the NUL. As the text of a token ends
         // there, both rows read ab and agree, which is why this case must not stop.
         rows[RowOf(2, 1)][0] = std::string(
             "ab\0"
             "xy",
             5);
         return Text(rows);
       },
       false},
      {"an overlong label and marker name",
       [] {
         Rows rows = ChunkRows();
         rows[0][2] = "a-marker-name-of-twenty";
         rows[RowOf(1, 0)][0] = rows[RowOf(1, 1)][0] = "a-label-of-fifteen";
         return Text(rows);
       },
       false},
      {"a bad population in the first row", changed(RowOf(1, 0), 1, "p"), true},
      {"a label and a phenotype disagree across rows",
       [] {
         Rows rows = ChunkRows();
         rows[RowOf(1, 1)][0] = "other";
         rows[RowOf(3, 1)][3] = "7";
         return Text(rows);
       },
       true},
      {"a population disagrees before a later bad genotype",
       [] {
         // A disagreement between rows and a bad genotype in a later individual are found by
         // different checks. The messages must keep their order in the file even if the later part
         // is read first.
         Rows rows = ChunkRows();
         rows[RowOf(0, 1)][1] = "5";
         rows[RowOf(2, 0)][8] = "b";
         return Text(rows);
       },
       true},
      {"phase values out of range and of bad form",
       [] {
         Rows rows = ChunkRows();
         rows[RowOf(0, 2)][1] = "1.2";
         rows[RowOf(2, 2)][3] = "0.5.1";
         rows[RowOf(3, 2)][4] = "-0.1";
         return Text(rows);
       },
       true},
      {"an overlong phase value in range", changed(RowOf(1, 2), 0, "0.1250000000001"), false},
      {"a lone minus sign as a phase value", changed(RowOf(2, 2), 1, "-"), false},
      {"a bad fixed allele", changed(RowOf(3, 2) + 2, 1, "z"), true},
      {"one token too many", [] { return Text(ChunkRows()) + "8\n"; }, true},
      {"white space after the last token", [] { return Text(ChunkRows()) + " \n\t\n\n"; }, false},
      {"the end of the file in the marker names", cut(3), true},
      {"the end of the file in the first individual's row", cut(10 + 7), true},
      {"the end of the file just before an individual", cut(10 + 2 * perIndividual), true},
      {"the end of the file in the last phase row", cut(10 + 4 * perIndividual - 2), true},
      {"the end of the file just after the individuals", cut(10 + 4 * perIndividual), true},
      {"the end of the file in the fixed alleles", cut(10 + 4 * perIndividual + 3), true},
      {"an empty file", [] { return std::string(); }, true},
  };
  // Threads, bytes per chunk, and whether the plain reader is forced. A chunk of one byte is
  // shorter than any row, so the borders fall inside individuals and have to be moved; eight
  // threads are more than the four individuals can keep busy.
  const std::vector<DataReading> ways = {{1, 0, false},  {1, 1, false}, {3, 1, false},
                                         {3, 17, false}, {8, 5, false}, {4, 64, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkLayout();
    WriteData(c.text());
    // The plain reader on the general layout sets the standard for each case. Its own correctness
    // is covered by the tests above, so here only equality matters.
    const std::string plain = ReadOutcome(DataReading{1, 0, true}, false);
    EXPECT_EQ(plain.rfind(c.stops ? "status 1\n" : "status 0\n", 0), 0u) << plain;
    EXPECT_EQ(ReadOutcome(DataReading{1, 0, true}, true), plain);
    for (const DataReading& how : ways)
      for (const bool compact : {false, true}) {
        SCOPED_TRACE("threads " + std::to_string(how.threads) + ", chunks of " + std::to_string(how.chunkBytes) +
                     (compact ? ", compact" : ", general"));
        EXPECT_EQ(ReadOutcome(how, compact), plain);
      }
  }
}

// One row per individual, without leading columns: the copies of a locus
// are side by side, and rows may break anywhere.
TEST_F(DataFile, ChunkedReadingOfOneRowPerIndividual) {
  NUMINDS = 5;
  LINES = 3;
  NUMLOCI = 4;
  ONEROWPERIND = 1;
  // Codes run from -1 to 3. A line feed follows each fifth token and each individual, so the 12
  // tokens of an individual are spread over lines of 5, 5 and 2, and a line does not tell where an
  // individual starts.
  std::string good;
  for (int i = 0; i < NUMINDS; ++i) {
    for (int v = 0; v < LINES * NUMLOCI; ++v)
      good += std::to_string((i * 7 + v * 3) % 5 - 1) + (v % 5 == 4 ? "\n" : " ");
    good += "\n";
  }
  std::string bad = good;
  // Codes are a single digit apart from -1, so replacing the last 3 turns one whole token into q,
  // a bad integer in a late part of the file.
  bad[bad.rfind('3')] = 'q';
  // The third text loses its last nine characters, which hold the final three codes, and so ends
  // inside the last individual.
  for (const std::string& text : {good, bad, good.substr(0, good.size() - 9)}) {
    WriteData(text);
    const std::string plain = ReadOutcome(DataReading{1, 0, true}, false);
    EXPECT_EQ(ReadOutcome(DataReading{1, 0, true}, true), plain);
    for (const DataReading& how : {DataReading{1, 0, false}, DataReading{4, 1, false}, DataReading{2, 11, false}})
      for (const bool compact : {false, true}) EXPECT_EQ(ReadOutcome(how, compact), plain);
  }
}

// ---------------------------------------------------------------------------
// Diagnostics table

std::string LineTable(const std::string& data) {
  // The unnamed stream is destroyed at the end of this statement, which closes the file before
  // CountLineLens reads it. That function prints its table and returns; ending the run is left to
  // its caller, so kKillLine is not expected here.
  std::ofstream(DATAFILE, std::ios::binary) << data;
  testing::internal::CaptureStdout();
  CountLineLens();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Two neighbouring lines are written as \"1, 2\", three or more as a range such as \"3--5\". A
// blank line inside the data keeps its place in the numbering but is left out of the row count and
// the average: two entries, a blank line and one entry give 2 rows and 3 / 2 = 1.50.
TEST_F(DataFile, LineTableGroupsLinesByEntryCount) {
  struct Case {
    const char* name;
    std::string data;
    std::string table;  // from the "There are" line to the last row
  };
  const std::vector<Case> cases = {
      {"the 4, 4, 6, 6, 6 example", "a b c d\na b c d\n1 2 3 4 5 6\n1 2 3 4 5 6\n1 2 3 4 5 6\n",
       "There are 5 rows of data in the input file, with an average of 5.20\n" + kTableIntro +
           "        4:   1, 2\n        6:   3--5\n"},
      {"the same with carriage-return line feeds",
       "a b c d\r\na b c d\r\n1 2 3 4 5 6\r\n1 2 3 4 5 6\r\n1 2 3 4 5 6\r\n",
       "There are 5 rows of data in the input file, with an average of 5.20\n" + kTableIntro +
           "        4:   1, 2\n        6:   3--5\n"},
      {"an empty file", "", "There are 0 rows of data in the input file, with an average of 0.00\n" + kTableIntro},
      {"white space only", " \n\t\n\n  ",
       "There are 0 rows of data in the input file, with an average of 0.00\n" + kTableIntro},
      {"blank lines inside are listed, blank lines at the end are not", "a b\n\nc\n \n\t\n",
       "There are 2 rows of data in the input file, with an average of 1.50\n" + kTableIntro +
           "        0:   2\n        1:   3\n        2:   1\n"},
      {"ten equal lines", "x y\nx y\nx y\nx y\nx y\nx y\nx y\nx y\nx y\nx y\n",
       "There are 10 rows of data in the input file, with an average of 2.00\n" + kTableIntro + "        2:   1--10\n"},
      {"runs of one, two and more", "a\na b\na\na\na b\na\na\na\n",
       "There are 8 rows of data in the input file, with an average of 1.25\n" + kTableIntro +
           "        1:   1, 3, 4, 6--8\n        2:   2, 5\n"},
      {"no final line feed, a lone carriage return is an entry", "a\tb\nc \r d\t e",
       "There are 2 rows of data in the input file, with an average of 3.00\n" + kTableIntro +
           "        2:   1\n        4:   2\n"},
  };
  NUMINDS = 1;
  LINES = 1;
  NUMLOCI = 1;
  const std::string layout = kLayoutIntro + " 1 rows with 1 entries .\n\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LineTable(c.data), layout + c.table + kRule);
  }
}

// Three individuals, two copies and four loci make 6 rows. Leading and extra columns add to each
// row, as in 2 + 2 + 4 = 8 entries; with one row per individual the copies are multiplied in,
// giving 3 rows of 2 + 2 * 4 = 10. The data file is empty, so the table below the sentence stays
// the same.
TEST_F(DataFile, LayoutSentenceFollowsTheParameters) {
  struct Case {
    const char* name;
    std::function<void()> configure;
    std::string sentence;  // after "... should contain "
  };
  const std::vector<Case> cases = {
      {"marker names and map distances",
       [] {
         MARKERNAMES = MAPDISTANCES = 1;
         LABEL = POPDATA = 1;
         EXTRACOLS = 2;
       },
       "two rows with 4 entries \n prior to  6 rows with 8 entries .\n\n"},
      {"map distances only", [] { MAPDISTANCES = 1; },
       "one row with 4 entries \n prior to  6 rows with 4 entries .\n\n"},
      {"one row per individual",
       [] {
         ONEROWPERIND = 1;
         POPFLAG = PHENOTYPE = 1;
       },
       " 3 rows with 10 entries. .\n\n"},
      {"phase rows", [] { PHASEINFO = 1; },
       " 6 rows with 4 entries \nplus an additional row for each individual (after the first genotypes) \n"
       "containing 4 entries of phase information.\n\n"},
      {"non-polymorphic rows",
       [] {
         MARKERNAMES = 1;
         NONPOLYMORPHICMARKERS = 5;
       },
       "one row with 4 entries \n prior to  6 rows with 4 entries .\n\n"
       "\nplus two additional lines with 5 entries, the first containing names of non polymorphic markers \n"
       "with the second containing the fixed alleles\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PresetValues();
    LABEL = POPDATA = POPFLAG = PHENOTYPE = 0;
    EXTRACOLS = 0;
    DATAFILE = dir_ + "/genotypes.txt";
    NUMINDS = 3;
    LINES = 2;
    NUMLOCI = 4;
    c.configure();
    EXPECT_EQ(LineTable(""), kLayoutIntro + c.sentence +
                                 "There are 0 rows of data in the input file, with an average of 0.00\n" + kTableIntro +
                                 kRule);
  }
}

// ---------------------------------------------------------------------------
// Echo of the data

std::string Echo(const std::vector<int>& genotypes, const std::vector<IndividualRecord>& individuals) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  PrintSomeData(genotypes.data(), individuals.data(), stream);
  // The buffer and its size are sure to be up to date only after the stream is flushed or closed,
  // so the close comes before the text is copied. The buffer then belongs to the caller and is
  // released with free.
  std::fclose(stream);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

// Memory running out in a reading thread reaches the caller, which turns
// it into the memory message, instead of ending the process from the thread.
TEST(DataTasks, AThrowingTaskThrowsOnTheCaller) {
  for (int threads : {1, 4}) {
    // Atomic because the tasks may add to it from several threads at once.
    std::atomic<int> ran{0};
    EXPECT_THROW(RunDataTasks(threads, 1000,
                              [&](std::size_t c) {
                                ++ran;
                                if (c == 3) throw std::bad_alloc();
                              }),
                 std::bad_alloc)
        << threads;
    // On one thread the tasks after the failing one are not started; with
    // more, others may have taken them already.
    if (threads == 1) {
      // Tasks 0, 1, 2 and the throwing 3 have run, which makes four.
      EXPECT_EQ(ran.load(), 4);
    }
  }
}

// Six individuals are still shown in full; from seven on, the first four and the last two appear
// with a line of stars between them. With seven, only individual 5 is left out.
TEST(PrintSomeData, ShowsFirstFourAndLastTwoOfLargeSamples) {
  struct Case {
    int inds, lines;
    std::vector<int> shown;  // individuals echoed, from 1; 0 marks the star line
  };
  const std::vector<Case> cases = {
      {7, 2, {1, 2, 3, 4, 0, 6, 7}},
      {6, 2, {1, 2, 3, 4, 5, 6}},
      {5, 1, {1, 2, 3, 4, 5}},
      {8, 1, {1, 2, 3, 4, 0, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inds);
    PresetValues();
    LABEL = POPDATA = POPFLAG = PHENOTYPE = 0;
    NUMINDS = c.inds;
    LINES = c.lines;
    NUMLOCI = 2;
    // Individual i (from 1), copy k has the codes 10 i + k and 50 + k.
    std::vector<int> genotypes;
    for (int i = 1; i <= NUMINDS; ++i)
      for (int k = 0; k < LINES; ++k) {
        genotypes.push_back(10 * i + k);
        genotypes.push_back(50 + k);
      }
    std::string expected = "Ind:   Genotype_data . . . .\n";
    for (int i : c.shown) {
      if (i == 0) {
        expected += "\n      *******   \n\n";
        continue;
      }
      for (int k = 0; k < LINES; ++k) {
        char row[64];
        // The fixed blanks in this format match the padded columns of the echo only because
        // individuals have one digit here and codes two. A case with ten or more individuals would
        // need real column widths.
        std::snprintf(row, sizeof row, "  %d:  %d  %d \n", i, 10 * i + k, 50 + k);
        expected += row;
      }
    }
    expected += "\n";
    EXPECT_EQ(Echo(genotypes, std::vector<IndividualRecord>(NUMINDS)), expected);
  }
}

// The last locus is shown after the dots however many are left out. Three leading columns leave
// room for six loci before them and one leading column for eight; the colons around the columns
// appear only in the first of these two forms.
TEST(PrintSomeData, LeadingColumnsLeaveRoomForFewerLoci) {
  PresetValues();
  LABEL = POPDATA = PHENOTYPE = 1;
  POPFLAG = 0;
  NUMINDS = 1;
  LINES = 1;
  NUMLOCI = 20;
  std::vector<int> genotypes;
  for (int l = 1; l <= NUMLOCI; ++l) genotypes.push_back(l);
  std::vector<IndividualRecord> individuals(1);
  individuals[0].Label = "ab";
  individuals[0].Population = 1;
  individuals[0].Phenotype = 0;
  EXPECT_EQ(Echo(genotypes, individuals),
            "Ind:   Label Pop Phen : Genotype_data . . . .\n"
            "  1:    ab    1    0  :  1   2   3   4   5   6  . . . .  20\n"
            "\n");

  // A single leading column: no colons, eight loci.
  LABEL = PHENOTYPE = 0;
  individuals[0].Population = -12;
  EXPECT_EQ(Echo(genotypes, individuals),
            "Ind:   Pop Genotype_data . . . .\n"
            "  1:  -12   1   2   3   4   5   6   7   8  . . . .  20\n"
            "\n");
}

// ---------------------------------------------------------------------------
// Allele recoding

// Sets a sample of `inds` individuals with `lines` copies and `loci` loci.
void Sample(int inds, int lines, int loci) {
  PresetValues();
  NUMINDS = inds;
  LINES = lines;
  NUMLOCI = loci;
}

// Hands back two results: the printed line as the return value and the largest number of alleles
// through the pointer. It is meant for samples with at least one observed allele, since
// FindMaxAlleles ends the process otherwise.
std::string SummaryLine(const std::vector<int>& genotypes, int* result) {
  testing::internal::CaptureStdout();
  *result = FindMaxAlleles(genotypes.data());
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// A data file without a single observed allele stops right after the
// summary line: every series would be 0 / 0.
TEST(AlleleRecoding, NoObservedAlleleStops) {
  Sample(2, 2, 2);
  DATAFILE = "empty.txt";
  // Built after Sample, so that it holds the missing code the preset has just put in place. Two
  // individuals, two copies and two loci make the 8 entries.
  const std::vector<int> g(8, MISSING);
  const ChildResult run = RunInChild([&g] { FindMaxAlleles(g.data()); });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "Number of alleles per locus: min= 0; ave=0.0; max= 0\n"
            "\n\n No allele is observed in the data file empty.txt: every genotype is missing.\n"
            "\nExiting the program due to error(s) listed above.\n\n");
}

TEST(AlleleRecoding, CodesAreIndexedByFirstAppearance) {
  // Two individuals, two copies, two loci. Locus 0 reads 7, 3, 7, 5 in the
  // visiting order (individual 0 copy 0, copy 1, individual 1 copy 0, copy 1).
  Sample(2, 2, 2);
  // Layout: individual, copy, locus.
  std::vector<int> g = {7, 1, 3, 2, 7, 2, 5, 1};
  int maxAlleles = 0;
  EXPECT_EQ(SummaryLine(g, &maxAlleles), "Number of alleles per locus: min= 2; ave=2.5; max= 3\n");
  ASSERT_EQ(maxAlleles, 3);
  // Has to be set between the two calls: it is the row length of the translation table, where
  // allele a of locus l is at l * MAXALLELES + a. With 3 here, the codes of locus 1 start at entry
  // 3.
  MAXALLELES = maxAlleles;
  std::vector<int> numAlleles(NUMLOCI), translation(NUMLOCI * MAXALLELES);
  CountAlleles(g.data(), numAlleles.data(), translation.data());
  // Locus 1 reads 1, 2, 2, 1.
  EXPECT_EQ(g, (std::vector<int>{0, 0, 1, 1, 0, 1, 2, 0}));
  EXPECT_EQ(numAlleles, (std::vector<int>{3, 2}));
  // Entries past a locus's count keep the zero fill.
  EXPECT_EQ(translation, (std::vector<int>{7, 3, 5, 1, 2, 0}));
  EXPECT_EQ(MISSING, -9);
}

// After recoding, the genotypes are indices from 0 up, so a missing code that could be one of them
// has to give way. In the case of 0 the codes 8 and -9 become 0 and 1, and the former zeros become
// -9.
TEST(AlleleRecoding, MissingValueIsMovedOutOfTheIndexRange) {
  struct Case {
    int missing;
    std::vector<int> codes;  // one locus, four copies
    std::vector<int> recoded;
    int missingAfter;
  };
  const std::vector<Case> cases = {
      {-9, {4, -9, 6, 4}, {0, -9, 1, 0}, -9},
      // 0 could be an index: missing entries become -9; an allele coded -9
      // is still an allele.
      {0, {0, 8, -9, 0}, {-9, 0, 1, -9}, -9},
      {99, {1, 2, 99, 3}, {0, 1, 99, 2}, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    Sample(2, 2, 1);
    MISSING = c.missing;
    std::vector<int> g = c.codes;
    int maxAlleles = 0;
    SummaryLine(g, &maxAlleles);
    // For the missing code 99 the limit is 4, one above the three alleles counted. The code 99
    // still lies beyond any index, so it stays as it is.
    MAXALLELES = c.missing == 99 ? 4 : maxAlleles;
    std::vector<int> numAlleles(1), translation(MAXALLELES > 0 ? MAXALLELES : 1);
    CountAlleles(g.data(), numAlleles.data(), translation.data());
    EXPECT_EQ(g, c.recoded);
    EXPECT_EQ(MISSING, c.missingAfter);
  }
}

TEST(AlleleRecoding, SummaryLineOverLoci) {
  struct Case {
    const char* name;
    int loci;
    std::vector<int> genotypes;  // one individual, LINES 4, copy by copy
    std::string line;
    int result;
  };
  // The genotypes list all loci of copy 0, then of copy 1, and so on. The averages are (2 + 3 + 4)
  // / 3 = 3.0 and (0 + 3) / 2 = 1.5.
  const std::vector<Case> cases = {
      // Loci with 2, 3 and 4 alleles.
      // Copy by copy: locus 0 reads 1, 2, 1, 2; locus 1 reads 1, 2, 3, 1;
      // locus 2 reads 1, 2, 3, 4.
      {"2, 3 and 4 alleles", 3, {1, 1, 1, 2, 2, 2, 1, 3, 3, 2, 1, 4}, "min= 2; ave=3.0; max= 4", 4},
      // An all-missing locus counts 0 towards the minimum and the average.
      {"an all-missing locus", 2, {-9, 5, -9, 6, -9, 5, -9, 7}, "min= 0; ave=1.5; max= 3", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample(1, 4, c.loci);
    int result = -1;
    EXPECT_EQ(SummaryLine(c.genotypes, &result), std::string("Number of alleles per locus: ") + c.line + "\n");
    EXPECT_EQ(result, c.result);
  }
}

TEST(AlleleRecoding, AllMissingLocusGetsNoAlleles) {
  Sample(2, 1, 2);
  std::vector<int> g = {-9, 4, -9, 4};
  MAXALLELES = 1;
  // The counts start at -1 so that the 0 of the all-missing locus can only come from CountAlleles
  // itself.
  std::vector<int> numAlleles(2, -1), translation(2, 0);
  CountAlleles(g.data(), numAlleles.data(), translation.data());
  EXPECT_EQ(numAlleles, (std::vector<int>{0, 1}));
  EXPECT_EQ(g, (std::vector<int>{-9, 0, -9, 0}));
  EXPECT_EQ(translation, (std::vector<int>{0, 4}));
}

TEST(AlleleRecoding, ManyDistinctCodesKeepFirstAppearanceOrder) {
  // One locus with 2000 copies and several hundred distinct codes, repeats
  // spread through; the expected indices come from a plain search.
  Sample(1, 2000, 1);
  // The codes drawn below run from -350 to 349 and can include -9. A missing code outside that
  // range makes each of the 2000 entries an observed allele.
  MISSING = -1000;
  std::vector<int> g(2000);
  unsigned state = 7;
  for (int& v : g) {
    state = state * 1103515245u + 12345u;
    v = static_cast<int>((state >> 16) % 700) - 350;
  }
  // The plain search looks through the codes seen so far and adds a new one at the end, so the
  // list itself is the expected translation row.
  std::vector<int> seen, expected;
  for (int v : g) {
    int a = 0;
    while (a < static_cast<int>(seen.size()) && seen[a] != v) ++a;
    if (a == static_cast<int>(seen.size())) seen.push_back(v);
    expected.push_back(a);
  }
  int maxAlleles = 0;
  SummaryLine(g, &maxAlleles);
  ASSERT_EQ(maxAlleles, static_cast<int>(seen.size()));
  MAXALLELES = maxAlleles;
  std::vector<int> numAlleles(1), translation(MAXALLELES);
  CountAlleles(g.data(), numAlleles.data(), translation.data());
  EXPECT_EQ(g, expected);
  EXPECT_EQ(translation, seen);
}

TEST(AlleleRecoding, MoreAllelesThanMaxAllelesStops) {
  Sample(1, 3, 1);
  std::vector<int> g = {1, 2, 3};
  // One less than the three distinct codes. The translation row has room for two, so CountAlleles
  // has to stop before it stores the third.
  MAXALLELES = 2;
  std::vector<int> numAlleles(1), translation(2);
  EXPECT_EXIT(
      {
        StdoutToStderr();
        CountAlleles(g.data(), numAlleles.data(), translation.data());
      },
      testing::ExitedWithCode(1),
      testing::Eq("maxk = 3, MAXALLELES = 2\nProgram error in function CountAlleles\n" + kKillLine));
}

}  // namespace

namespace {

// Loci of 0 (all missing), 1, 2, 3, 5, 40, 255 and 256 alleles (or 255 in
// place of 256, so that the bytes hold the indices), in blocks shared out
// among any number of threads, with the genotypes of the general layout and
// of the compact one: the counts, the indices and the translation table are
// those of a plain search in the visiting order.
TEST(AlleleRecoding, AnyThreadsGiveTheIndicesOfFirstAppearance) {
  for (const int top : {256, 255}) {
    SCOPED_TRACE("most alleles " + std::to_string(top));
    const int alleles[] = {0, 1, 2, 3, 5, 40, 255, top};
    // 600 copies per locus leave room for each of up to 256 codes to appear at least once. The 301
    // loci go through the eight allele counts in turn, so loci of very different cost are mixed in
    // the blocks.
    Sample(300, 2, 301);
    std::vector<int> codes(static_cast<std::size_t>(NUMINDS) * LINES * NUMLOCI);
    unsigned state = 11;
    auto draw = [&state](unsigned n) {
      state = state * 1103515245u + 12345u;
      return (state >> 8) % n;
    };
    for (int l = 0; l < NUMLOCI; ++l) {
      const int k = alleles[l % 8];
      for (int c = 0; c < NUMINDS * LINES; ++c) {
        // The first copies give every code once, in a scrambled order; then
        // codes at random, a tenth of them missing.
        const int a = c < k ? static_cast<int>((c * 7 + l) % k) : (k > 0 ? static_cast<int>(draw(k)) : -1);
        // The first k copies are never missing and c * 7 + l takes k different values modulo k, as
        // no count in the list is a multiple of 7; so each locus has exactly k alleles. For k = 0,
        // a is -1 and draw is not called, which avoids a remainder by zero.
        const bool missing = a < 0 || (c >= k && draw(10) == 0);
        // Codes are even, one of them 0, so that none is the missing -9; in
        // the compact layout -2 and those above 253 are kept beside the
        // bytes, and interleave with the others in order of appearance.
        codes[GenoIndex(c / LINES, c % LINES, l)] = missing ? -9 : a * 2 - 2;
      }
    }
    // Worked out once per sample from a copy of the codes, visiting each locus by individual and
    // then by copy. This order defines first appearance and must not depend on how the threads
    // share the loci.
    std::vector<int> expected = codes, expectedCount(NUMLOCI), expectedTranslation;
    int most = 0;
    std::vector<std::vector<int>> seen(NUMLOCI);
    for (int l = 0; l < NUMLOCI; ++l)
      for (int i = 0; i < NUMINDS; ++i)
        for (int k = 0; k < LINES; ++k) {
          int& v = expected[GenoIndex(i, k, l)];
          if (v == -9) continue;
          std::size_t a = 0;
          while (a < seen[l].size() && seen[l][a] != v) ++a;
          if (a == seen[l].size()) seen[l].push_back(v);
          v = static_cast<int>(a);
        }
    for (int l = 0; l < NUMLOCI; ++l) {
      expectedCount[l] = static_cast<int>(seen[l].size());
      most = std::max(most, expectedCount[l]);
    }
    ASSERT_EQ(most, top);
    expectedTranslation.assign(static_cast<std::size_t>(NUMLOCI) * most, 0);
    for (int l = 0; l < NUMLOCI; ++l)
      for (std::size_t a = 0; a < seen[l].size(); ++a)
        expectedTranslation[static_cast<std::size_t>(l) * most + a] = seen[l][a];

    for (const bool compact : {false, true}) {
      for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(std::string(compact ? "compact" : "general") + " layout, threads " + std::to_string(threads));
        SetDataReading(DataReading{threads});
        // Set on each pass because CountAlleles may change it. The codes are copied for the same
        // reason: recoding overwrites them in place, and the general table works directly on g.
        MISSING = -9;
        std::vector<int> g = codes;
        GenotypeTable table = GenotypeTable::Over(g.data());
        if (compact) {
          table = GenotypeTable();
          table.Compact.assign(codes.size(), 0);
          for (std::size_t at = 0; at < codes.size(); ++at) table.SetCode(at, codes[at]);
        }
        testing::internal::CaptureStdout();
        const int maxAlleles = FindMaxAlleles(table);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(maxAlleles, most);
        MAXALLELES = maxAlleles;
        // With 256 alleles the indices no longer fit the bytes, so the general store needs its
        // room before CountAlleles moves them there. With 255 the store stays empty and the table
        // remains compact.
        if (compact && MAXALLELES > kCompactAlleles) table.GeneralStore.assign(codes.size(), 0);
        std::vector<int> numAlleles(NUMLOCI), translation(static_cast<std::size_t>(NUMLOCI) * MAXALLELES);
        CountAlleles(table, numAlleles.data(), translation.data());
        EXPECT_EQ(numAlleles, expectedCount);
        EXPECT_EQ(translation, expectedTranslation);
        // 256 alleles leave the bytes for the general layout.
        EXPECT_EQ(table.IsCompact(), compact && top <= kCompactAlleles);
        std::vector<int> indices(codes.size());
        // Missing entries are asked for through the table and written as -9, so the two layouts
        // can be compared with one expected list even though they hold such entries differently.
        for (std::size_t at = 0; at < codes.size(); ++at) indices[at] = table.IsMissing(at) ? -9 : table.Allele(at);
        EXPECT_EQ(indices, expected);
      }
    }
  }
  // This test has no fixture to clean up after it, so the thread setting is put back here for the
  // tests that follow.
  SetDataReading(DataReading{});
}

}  // namespace
