#include "params/params.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "params/cmdline.h"
#include "test_support.h"

namespace {

// A stream holding exactly `text` (NUL bytes included).
std::FILE* Stream(const std::string& text) {
  std::FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  return f;
}

// Everything a reader left unread in the stream.
std::string Rest(std::FILE* f) {
  std::string s;
  int c;
  while ((c = std::getc(f)) != EOF) s.push_back(static_cast<char>(c));
  return s;
}

// Argument words as main receives them.
struct Words {
  explicit Words(std::vector<std::string> w) : text(std::move(w)) {
    for (std::string& s : text) argv.push_back(s.data());
  }
  int argc() { return static_cast<int>(argv.size()); }
  std::vector<std::string> text;
  std::vector<char*> argv;
};

// Inside a death test: send what the run prints to the stream that the
// death test matches against.
void PrintToStderr() {
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
}

class ParamsTest : public ::testing::Test {
 protected:
  void SetUp() override { PresetValues(); }
  void TearDown() override {
    if (PARAMS != nullptr) std::fclose(PARAMS);
    PARAMS = nullptr;
  }
  // Makes `text` the open parameter stream.
  void Params(const std::string& text) {
    if (PARAMS != nullptr) std::fclose(PARAMS);
    PARAMS = Stream(text);
  }
};

// ---------------------------------------------------------------------------
// Token reader and white-space test

TEST(WhitespaceTest, OnlyBlankTabAndLineFeed) {
  const struct {
    int c;
    int expected;
  } cases[] = {{' ', 1}, {'\t', 1}, {'\n', 1}, {'\r', 0}, {'\v', 0}, {'\f', 0}, {'a', 0}, {'#', 0}, {0, 0}, {EOF, 0}};
  for (const auto& k : cases) EXPECT_EQ(Whitespace(k.c), k.expected) << "character " << k.c;
}

constexpr int kAnyPositive = -1;

TEST(ReadStringTest, Tokens) {
  const struct {
    std::string input;
    int capacity;
    int result;  // kAnyPositive: any result above 0
    std::string out;
    std::string rest;
  } cases[] = {
      {"  abc def", 30, 4, "abc", "def"},
      {"\n\t abc\tdef", 30, 4, "abc", "def"},
      {"abc", 30, 4, "abc", ""},
      {"abc\n\nx", 30, 4, "abc", "\nx"},  // one white-space character ends the token
      {"   \n\t ", 30, 0, "unchanged", ""},
      {"", 30, 0, "unchanged", ""},
      // Cut at capacity - 1: the rest of the word and the blank after it go.
      {"abcdefgh ijk", 5, 5, "abcd", "ijk"},
      {"abcd efg", 5, 5, "abcd", "efg"},
      {"abcdefgh", 5, 5, "abcd", ""},
      {"abcdefgh\tx", 5, 5, "abcd", "x"},
      // A carriage return of its own belongs to the token; before a line feed
      // it is part of the line end.
      {"ab\rcd ef", 30, 6, "ab\rcd", "ef"},
      {"NUMINDS\r 4", 30, 9, "NUMINDS\r", "4"},
      {"ab\r\ncd", 30, 3, "ab", "cd"},
      // Vertical tab and form feed are token characters too.
      {"\v x", 30, 2, "\v", "x"},
      // A NUL ends the kept text; the whole token is still consumed.
      {std::string("ab\0cd ef", 8), 30, kAnyPositive, "ab", "ef"},
  };
  for (const auto& k : cases) {
    std::FILE* f = Stream(k.input);
    std::string out = "unchanged";
    int result = ReadString(out, k.capacity, f);
    if (k.result == kAnyPositive)
      EXPECT_GT(result, 0) << k.input;
    else
      EXPECT_EQ(result, k.result) << k.input;
    EXPECT_EQ(out, k.out) << k.input;
    EXPECT_EQ(Rest(f), k.rest) << k.input;
    std::fclose(f);
  }
}

TEST(ReadSpaceStringTest, TextValues) {
  const std::string x198(198, 'x'), x199(199, 'x');
  const struct {
    std::string input;
    int result;
    std::string out;
    std::string rest;
  } cases[] = {
      {" data.txt\n#define", 9, "data.txt", "#define"},
      // Blanks and tabs inside belong to the value; trailing ones do not.
      {"my data\tfile  \t\nx", 13, "my data\tfile", "x"},
      // "//" begins a comment: the first slash is taken back, the rest of the
      // comment stays in the stream.
      {"my data  // the genotypes\n", 8, "my data", " the genotypes\n"},
      {"a//b", 2, "a", "b"},
      {"a/b/c", 6, "a/b/c", ""},
      {"a///b", 2, "a", "/b"},
      // The value may stand on a later line.
      {"\n\n   next line\nmore", 10, "next line", "more"},
      {"\r\n\f\v value", 6, "value", ""},
      // Both line ends stop the value; a lone carriage return too.
      {"data\r\nrest", 5, "data", "rest"},
      {"data\rrest", 5, "data", "rest"},
      {"data \v\f\nrest", 5, "data", "rest"},
      // Empty values leave the buffer alone.
      {"", 0, "unchanged", ""},
      {"  \n \t ", 0, "unchanged", ""},
      {"//x\n", 0, "unchanged", "x\n"},
      // A NUL ends the text.
      {std::string("ab\0cd\nz", 7), 3, "ab", "z"},
      // 199 characters: cut, and the rest of the word dropped up to and
      // including the next blank, tab or line feed.
      {std::string(250, 'x') + " tail", 200, x199, "tail"},
      {std::string(250, 'x') + "\ttail", 200, x199, "tail"},
      {std::string(250, 'x') + "\r\ntail", 200, x199, "tail"},
      {std::string(250, 'x'), 200, x199, ""},
      {x199 + "\nnext", 200, x199, "next"},
      {x199 + "yyy\tnext", 200, x199, "next"},
      // A comment that begins after 197 characters ends the value; one that
      // begins at the 199th character does not, because the cut comes first.
      {std::string(197, 'x') + "//comment", 198, std::string(197, 'x'), "comment"},
      {x198 + "//comment", 200, x198 + "/", ""},
      // The 199th character is a blank: the trimmed value is shorter, so the
      // next word stays.
      {x198 + " yyyy next", 199, x198, "yyyy next"},
  };
  for (const auto& k : cases) {
    std::FILE* f = Stream(k.input);
    std::string out = "unchanged";
    EXPECT_EQ(ReadSpaceString(out, kTextCapacity, f), k.result) << k.input;
    EXPECT_EQ(out, k.out) << k.input;
    EXPECT_EQ(Rest(f), k.rest) << k.input;
    std::fclose(f);
  }
}

// ---------------------------------------------------------------------------
// Defaults and SetValue

TEST_F(ParamsTest, PresetValuesGivesTheDefaults) {
  // Change a few first, so that the reset itself is tested.
  NUMINDS = 7;
  WHICHTEST = 5;
  DATAFILE = "x";
  OUTFILE = "y";
  ADMBURNIN = 1;
  PresetValues();
  EXPECT_EQ(DATAFILE, "");
  EXPECT_EQ(OUTFILE, "output");
  const struct {
    const char* name;
    int value;
    int expected;
  } ints[] = {
      {"NUMINDS", NUMINDS, 0},
      {"NUMLOCI", NUMLOCI, 0},
      {"MISSING", MISSING, -9},
      {"LABEL", LABEL, -1},
      {"POPDATA", POPDATA, -1},
      {"MARKERNAMES", MARKERNAMES, 0},
      {"PHASEINFO", PHASEINFO, 0},
      {"MAPDISTANCES", MAPDISTANCES, 0},
      {"MARKOVPHASE", MARKOVPHASE, -1},
      {"LINES", LINES, 2},
      {"ONEROWPERIND", ONEROWPERIND, 0},
      {"POPFLAG", POPFLAG, -1},
      {"PHENOTYPE", PHENOTYPE, -1},
      {"EXTRACOLS", EXTRACOLS, -1},
      {"MAXPOPS", MAXPOPS, -1},
      {"BURNIN", BURNIN, 10000},
      {"NUMREPS", NUMREPS, 20000},
      {"USEPOPINFO", USEPOPINFO, 0},
      {"PFROMPOPFLAGONLY", PFROMPOPFLAGONLY, 0},
      {"INFERALPHA", INFERALPHA, 1},
      {"INFERLAMBDA", INFERLAMBDA, 1},
      {"POPSPECIFICLAMBDA", POPSPECIFICLAMBDA, 0},
      {"POPALPHAS", POPALPHAS, 0},
      {"COMPUTEPROB", COMPUTEPROB, 1},
      {"NOADMIX", NOADMIX, 0},
      {"ADMBURNIN", ADMBURNIN, 2500},
      {"SITEBYSITE", SITEBYSITE, 0},
      {"PHASED", PHASED, 1},
      {"PRINTQHAT", PRINTQHAT, 0},
      {"PRINTQSUM", PRINTQSUM, 0},
      {"UPDATEFREQ", UPDATEFREQ, 200},
      {"PRINTLIKES", PRINTLIKES, 0},
      {"INTERMEDSAVE", INTERMEDSAVE, 0},
      {"PRINTKLD", PRINTKLD, 0},
      {"PRINTLAMBDA", PRINTLAMBDA, 0},
      {"ECHODATA", ECHODATA, 0},
      {"ANCESTDIST", ANCESTDIST, 0},
      {"NUMBOXES", NUMBOXES, 1000},
      {"GENSBACK", GENSBACK, 2},
      {"FREQSCORR", FREQSCORR, 0},
      {"ONEFST", ONEFST, 0},
      {"UNIFPRIORALPHA", UNIFPRIORALPHA, 1},
      {"STARTATPOPINFO", STARTATPOPINFO, 0},
      {"RANDOMIZE", RANDOMIZE, 1},
      {"LINKAGE", LINKAGE, 0},
      {"METROFREQ", METROFREQ, 20},
      {"REPORTHITRATE", REPORTHITRATE, 0},
      {"NONPOLYMORPHICMARKERS", NONPOLYMORPHICMARKERS, 0},
      {"NOQS", NOQS, 0},
      {"POSTERIOR", POSTERIOR, 1},
      {"PICTUREFILE", PICTUREFILE, 0},
      {"SINGLER", SINGLER, 1},
      {"NUMSIMSTATS", NUMSIMSTATS, 0},
      {"NUMPHENS", NUMPHENS, 0},
      {"POOLFREQ", POOLFREQ, 0},
      {"LOCUSxONLY", LOCUSxONLY, 0},
      {"WHICHTEST", WHICHTEST, 0},
      {"MCREPS", MCREPS, 100},
      {"EXTREMES", EXTREMES, 0},
      {"MAXALLELES", MAXALLELES, 0},
  };
  for (const auto& k : ints) EXPECT_EQ(k.value, k.expected) << k.name;
  const struct {
    const char* name;
    double value;
    double expected;
  } reals[] = {
      {"ANCESTPINT", ANCESTPINT, 0.9},
      {"MIGRPRIOR", MIGRPRIOR, 0.05},
      {"ALPHA", ALPHA, 1.0},
      {"LOG10RPROPSD", LOG10RPROPSD, 0.1},
      {"LOG10RMIN", LOG10RMIN, -8.0},
      {"LOG10RMAX", LOG10RMAX, 2.0},
      {"LOG10RSTART", LOG10RSTART, -4.0},
      {"FPRIORMEAN", FPRIORMEAN, 0.1},
      {"FPRIORSD", FPRIORSD, 0.1},
      {"LAMBDA", LAMBDA, 1.0},
      {"ALPHAMAX", ALPHAMAX, 10.0},
      {"ALPHAPRIORA", ALPHAPRIORA, 1.0},
      {"ALPHAPRIORB", ALPHAPRIORB, 2.0},
      {"ALPHAPROPSD", ALPHAPROPSD, 0.05},
      {"EMERROR", EMERROR, 0.0},
  };
  for (const auto& k : reals) EXPECT_EQ(k.value, k.expected) << k.name;
}

TEST_F(ParamsTest, AdmixtureBurninDefaultStaysWhenBurninChanges) {
  Params(" 400\n");
  SetValue("BURNIN");
  EXPECT_EQ(BURNIN, 400);
  EXPECT_EQ(ADMBURNIN, 2500);
}

// Every key of the vocabulary is accepted, and its type decides how much of
// "7.5 z" it consumes: an integer stops at the point, a real takes the
// number, a text value takes the rest of the line.
TEST_F(ParamsTest, EveryKeyIsAcceptedWithItsType) {
  const struct {
    const char* key;
    char type;  // i int, r real, t text, b one byte
  } keys[] = {
      {"INFILE", 't'},
      {"OUTFILE", 't'},
      {"NUMINDS", 'i'},
      {"NUMLOCI", 'i'},
      {"MISSING", 'i'},
      {"LABEL", 'i'},
      {"POPDATA", 'i'},
      {"MARKERNAMES", 'i'},
      {"PHASEINFO", 'i'},
      {"MAPDISTANCES", 'i'},
      {"MARKOVPHASE", 'i'},
      {"PLOIDY", 'i'},
      {"ONEROWPERIND", 'i'},
      {"POPFLAG", 'i'},
      {"PHENOTYPE", 'i'},
      {"EXTRACOLS", 'i'},
      {"MAXPOPS", 'i'},
      {"BURNIN", 'i'},
      {"NUMREPS", 'i'},
      {"USEPOPINFO", 'i'},
      {"PFROMPOPFLAGONLY", 'i'},
      {"INFERALPHA", 'i'},
      {"INFERLAMBDA", 'i'},
      {"POPSPECIFICLAMBDA", 'i'},
      {"POPALPHAS", 'i'},
      {"COMPUTEPROB", 'i'},
      {"NOADMIX", 'i'},
      {"ADMBURNIN", 'i'},
      {"SITEBYSITE", 'i'},
      {"PHASED", 'i'},
      {"PRINTQHAT", 'i'},
      {"PRINTQSUM", 'i'},
      {"UPDATEFREQ", 'i'},
      {"PRINTLIKES", 'i'},
      {"INTERMEDSAVE", 'i'},
      {"PRINTKLD", 'i'},
      {"PRINTLAMBDA", 'i'},
      {"ECHODATA", 'i'},
      {"ANCESTDIST", 'i'},
      {"NUMBOXES", 'i'},
      {"ANCESTPINT", 'r'},
      {"GENSBACK", 'i'},
      {"MIGRPRIOR", 'r'},
      {"ALPHA", 'r'},
      {"LOG10RPROPSD", 'r'},
      {"LOG10RMIN", 'r'},
      {"LOG10RMAX", 'r'},
      {"LOG10RSTART", 'r'},
      {"FREQSCORR", 'i'},
      {"ONEFST", 'i'},
      {"FPRIORMEAN", 'r'},
      {"FPRIORSD", 'r'},
      {"LAMBDA", 'r'},
      {"UNIFPRIORALPHA", 'i'},
      {"ALPHAMAX", 'r'},
      {"ALPHAPRIORA", 'r'},
      {"ALPHAPRIORB", 'r'},
      {"ALPHAPROPSD", 'r'},
      {"STARTATPOPINFO", 'i'},
      {"RANDOMIZE", 'i'},
      {"LINKAGE", 'i'},
      {"METROFREQ", 'i'},
      {"REPORTHITRATE", 'i'},
      {"NONPOLYMORPHICMARKERS", 'i'},
      {"NOQS", 'i'},
      {"POSTERIOR", 'i'},
      {"PICTUREFILE", 'i'},
      {"SINGLER", 'i'},
      {"NUMSIMSTATS", 'i'},
      {"EMERROR", 'r'},
      {"NUMPHENS", 'i'},
      {"POOLFREQ", 'i'},
      {"LOCUSxONLY", 'i'},
      {"WHICHTEST", 'b'},
      {"MCREPS", 'i'},
      {"EXTREMES", 'i'},
  };
  ASSERT_EQ(sizeof(keys) / sizeof(keys[0]), 76u);
  for (const auto& k : keys) {
    Params("7.5 z\nnext");
    testing::internal::CaptureStdout();
    EXPECT_EQ(SetValue(k.key), 1) << k.key;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << k.key;
    const std::string rest = Rest(PARAMS);
    const char* expected = k.type == 'r' ? " z\nnext" : k.type == 't' ? "next" : ".5 z\nnext";
    EXPECT_EQ(rest, expected) << k.key;
  }
  EXPECT_EQ(DATAFILE, "7.5 z");
  EXPECT_EQ(OUTFILE, "7.5 z");
  EXPECT_EQ(LINES, 7);
  EXPECT_EQ(MIGRPRIOR, 7.5);
  EXPECT_EQ(WHICHTEST, 7);
  EXPECT_EQ(LOCUSxONLY, 7);
}

TEST_F(ParamsTest, IntegerValues) {
  const struct {
    const char* text;
    int expected;  // NUMINDS afterwards; it is 5 before
    const char* rest;
  } cases[] = {
      {" 12\n", 12, "\n"},
      {" 2.5 // two", 2, ".5 // two"},
      {"\n\n  \t7 x", 7, " x"},
      {" -3", -3, ""},
      {" +4", 4, ""},
      {" 2147483647", INT_MAX, ""},
      {" -2147483648", INT_MIN, ""},
      // Beyond 32 bits, or no number at all: unchanged.
      {" 99999999999\n", 5, "\n"},
      {" 2147483648", 5, ""},
      {" -2147483649", 5, ""},
      {" 99999999999999999999999", 5, ""},
      {" abc", 5, "abc"},
      {" -x", 5, "x"},  // the C library consumes the lone sign
      {"", 5, ""},
  };
  for (const auto& k : cases) {
    NUMINDS = 5;
    Params(k.text);
    SetValue("NUMINDS");
    EXPECT_EQ(NUMINDS, k.expected) << k.text;
    EXPECT_EQ(Rest(PARAMS), k.rest) << k.text;
  }
}

TEST_F(ParamsTest, RealValues) {
  const struct {
    const char* text;
    double expected;  // MIGRPRIOR afterwards; it is 0.5 before
  } cases[] = {
      {" 0.25", 0.25}, {" 2", 2.0}, {" -1e-3", -0.001}, {"\n 3.5e2", 350.0}, {" x", 0.5}, {"", 0.5},
  };
  for (const auto& k : cases) {
    MIGRPRIOR = 0.5;
    Params(k.text);
    SetValue("MIGRPRIOR");
    EXPECT_EQ(MIGRPRIOR, k.expected) << k.text;
  }
}

TEST_F(ParamsTest, TextValuesKeepTheOldValueWhenEmpty) {
  const struct {
    const char* key;
    const char* text;
    const char* expected;
  } cases[] = {
      {"INFILE", " my data  // the genotypes\n", "my data"},
      {"INFILE", "\n\n  on the next line\n", "on the next line"},
      {"INFILE", " a//b", "a"},
      {"OUTFILE", "", "output"},
      {"OUTFILE", " //x\n", "output"},
      {"OUTFILE", " \n\n", "output"},
      {"OUTFILE", " results\r\n", "results"},
  };
  for (const auto& k : cases) {
    PresetValues();
    Params(k.text);
    SetValue(k.key);
    EXPECT_EQ(std::string(k.key) == "INFILE" ? DATAFILE : OUTFILE, k.expected) << k.text;
  }
}

TEST_F(ParamsTest, WhichTestKeepsTheLowEightBits) {
  const struct {
    const char* text;
    int expected;  // WHICHTEST is 3 before
  } cases[] = {
      {" 2", 2},   {" 258", 2},  {" 255", -1},        {" 256", 0}, {" 128", -128},
      {" -1", -1}, {" -254", 2}, {" 99999999999", 3}, {" x", 3},
  };
  for (const auto& k : cases) {
    WHICHTEST = 3;
    Params(k.text);
    SetValue("WHICHTEST");
    EXPECT_EQ(WHICHTEST, k.expected) << k.text;
  }
}

TEST_F(ParamsTest, UnknownKeysWarnAndReadNothing) {
  for (const char* key : {"LINES", "numinds", "NUMINDS=4", "LOCUSXONLY", "NUMINDS\r", ""}) {
    Params(" 3\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(SetValue(key), 0) << key;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("Warning:  Ignoring unrecognized parameter name (") + key + ")\n");
    EXPECT_EQ(Rest(PARAMS), " 3\n") << key;
  }
  EXPECT_EQ(LINES, 2);
  EXPECT_EQ(NUMINDS, 0);
}

// ---------------------------------------------------------------------------
// Parameter file scan

TEST_F(ParamsTest, ReadFileDirectives) {
  const struct {
    std::string text;
    int numinds;  // 0: not set
    int numloci;
    std::string output;  // the warnings printed
  } cases[] = {
      {"#define NUMINDS 5\n#define NUMLOCI 6\n", 5, 6, ""},
      {"#  \t define NUMINDS 5 // with a comment\n", 5, 0, ""},
      {"#\ndefine\nNUMINDS\n\n5\n", 5, 0, ""},
      {"#define NUMINDS 5\r\n#define NUMLOCI 6\r\n", 5, 6, ""},
      {"#define NUMINDS 5\r#define NUMLOCI 6\r", 5, 6, ""},
      {"#DEFINE NUMINDS 5\n# Define NUMLOCI 6\n", 0, 0, ""},
      {"##define NUMINDS 5\n", 0, 0, ""},
      {"#defineNUMINDS 5\n", 0, 0, ""},
      {"define NUMINDS 5\n", 0, 0, ""},
      {"#undef NUMINDS 5\n#define NUMLOCI 6\n", 0, 6, ""},
      // What an integer leaves is passed over, up to the next "#".
      {"#define NUMINDS 2.5#define NUMLOCI 3\n", 2, 3, ""},
      // A "#" inside a comment starts a directive of its own.
      {"// see #define NUMINDS 8\n", 8, 0, ""},
      {"#define numinds 5\n#define NUMLOCI 6\n", 0, 6, "Warning:  Ignoring unrecognized parameter name (numinds)\n"},
      {"#define NUMINDS\r 5\n", 0, 0, "Warning:  Ignoring unrecognized parameter name (NUMINDS\r)\n"},
      // A key longer than 29 characters is cut, the rest of it dropped.
      {"#define NUMINDSNUMINDSNUMINDSNUMINDSXYZ 5\n#define NUMLOCI 6", 0, 6,
       "Warning:  Ignoring unrecognized parameter name (NUMINDSNUMINDSNUMINDSNUMINDSX)\n"},
      // Files that end inside a directive.
      {"#", 0, 0, ""},
      {"#define", 0, 0, ""},
      {"#define ", 0, 0, ""},
      {"#define NUMINDS", 0, 0, ""},
      {"", 0, 0, ""},
  };
  for (const auto& k : cases) {
    PresetValues();
    Params(k.text);
    testing::internal::CaptureStdout();
    ReadFile();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), k.output) << k.text;
    EXPECT_EQ(NUMINDS, k.numinds) << k.text;
    EXPECT_EQ(NUMLOCI, k.numloci) << k.text;
  }
}

// ---------------------------------------------------------------------------
// Command line

TEST(InputFileNamesTest, Names) {
  const std::string a300(300, 'a'), b300(300, 'b');
  const struct {
    std::vector<std::string> words;
    const char* option;
    std::string expected;
  } cases[] = {
      {{"vendalor"}, "-m", "mainparams"},
      {{"vendalor"}, "-e", "extraparams"},
      {{"vendalor", "-m", "A", "B", "-K", "2"}, "-m", "A B"},
      {{"vendalor", "-m", "A", "B", "-K", "2"}, "-e", "extraparams"},
      {{"vendalor", "-m", "-K", "2"}, "-m", ""},
      {{"vendalor", "-K", "2", "-m"}, "-m", "mainparams"},
      {{"vendalor", "-m", "\"my", "params\""}, "-m", "my params"},
      {{"vendalor", "-m", "\"a\"b"}, "-m", "a"},
      {{"vendalor", "-m", "a\"b"}, "-m", "ab"},
      {{"vendalor", "-m", "x", "-m", "y"}, "-m", "x"},
      {{"vendalor", "-e", "E", "-m", "M"}, "-e", "E"},
      {{"vendalor", "-e", "E", "-m", "M"}, "-m", "M"},
      {{"vendalor", "-mm", "A"}, "-m", "mainparams"},
      {{"-m", "A"}, "-m", "A"},
      // Joined names are cut to 499 characters.
      {{"vendalor", "-m", a300, b300}, "-m", a300 + " " + std::string(198, 'b')},
      {{"vendalor", "-m", std::string(499, 'c')}, "-m", std::string(499, 'c')},
  };
  for (const auto& k : cases) {
    Words w(k.words);
    EXPECT_EQ(InputFileNames(w.argc(), w.argv.data(), k.option), k.expected) << k.words.size();
  }
}

TEST(CommandLineIntsTest, AcceptedValues) {
  const struct {
    std::string value;
    int expected;
  } cases[] = {
      {"2", 2},
      {"-2", -2},
      {"1-2", 1},
      {"007", 7},
      {"-", 0},
      {"--3", 0},
      {"", 0},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {std::string(99, '0') + "1", 1},  // 100 characters are examined
  };
  for (const auto& k : cases) EXPECT_EQ(CommandLineInts(k.value.c_str(), "MAXPOPS"), k.expected) << k.value;
}

TEST(CommandLineIntsDeathTest, RejectedValues) {
  const std::string cases[] = {
      "2a",          "+2",         " 2",          "2.5", "x", std::string(100, '0') + "1",  // 101 characters
      "99999999999", "2147483648", "-2147483649",
  };
  for (const std::string& value : cases) {
    const std::string expected =
        "Error in command-line data entry for NUMINDS\nValue input at command line is " + value + "\n" + kKillLine;
    EXPECT_EXIT(
        {
          PrintToStderr();
          CommandLineInts(value.c_str(), "NUMINDS");
        },
        ::testing::ExitedWithCode(1), Exactly(expected))
        << value;
  }
}

TEST_F(ParamsTest, CommandLineValues) {
  {
    Words w({"vendalor", "-o", "-K", "3"});
    CommandLineValues(w.argc(), w.argv.data());
    EXPECT_EQ(OUTFILE, "-K");
    EXPECT_EQ(MAXPOPS, 3);
  }
  {
    PresetValues();
    Words w({"vendalor", "-L", "5", "-N", "6", "-R", "7", "-H", "0", "-X", "9", "-i", "geno", "-T", "258"});
    CommandLineValues(w.argc(), w.argv.data());
    EXPECT_EQ(NUMLOCI, 5);
    EXPECT_EQ(NUMINDS, 6);
    EXPECT_EQ(MCREPS, 7);
    EXPECT_EQ(PHASED, 0);
    EXPECT_EQ(EXTREMES, 9);
    EXPECT_EQ(DATAFILE, "geno");
    EXPECT_EQ(WHICHTEST, 2);
  }
  {
    PresetValues();
    Words w({"vendalor", "-K", "2", "-T", "255", "-K", "4", "-i", std::string(250, 'd'), "-o", std::string(199, 'o'),
             "-N"});
    CommandLineValues(w.argc(), w.argv.data());
    EXPECT_EQ(MAXPOPS, 4);  // the later one wins
    EXPECT_EQ(WHICHTEST, -1);
    EXPECT_EQ(DATAFILE, std::string(199, 'd'));
    EXPECT_EQ(OUTFILE, std::string(199, 'o'));
    EXPECT_EQ(NUMINDS, 0);  // an option as the last word is ignored
  }
  {
    // The words after "-m" are examined as options too.
    PresetValues();
    Words w({"vendalor", "-m", "-K", "2", "-e", "-i"});
    CommandLineValues(w.argc(), w.argv.data());
    EXPECT_EQ(MAXPOPS, 2);
    EXPECT_EQ(DATAFILE, "");
  }
}

TEST(CommandLineValuesDeathTest, MalformedOptionNamesItsParameter) {
  const struct {
    const char* option;
    const char* name;
  } cases[] = {{"-K", "MAXPOPS"}, {"-L", "NUMLOCI"}, {"-N", "NUMINDS"}, {"-T", "WHICHTEST"},
               {"-R", "MCREPS"},  {"-H", "PHASED"},  {"-X", "EXTREMES"}};
  for (const auto& k : cases) {
    PresetValues();
    Words w({"vendalor", k.option, "1-2a"});
    const std::string expected = std::string("Error in command-line data entry for ") + k.name +
                                 "\nValue input at command line is 1-2a\n" + kKillLine;
    EXPECT_EXIT(
        {
          PrintToStderr();
          CommandLineValues(w.argc(), w.argv.data());
        },
        ::testing::ExitedWithCode(1), Exactly(expected))
        << k.option;
  }
}

// ---------------------------------------------------------------------------
// Required values

TEST_F(ParamsTest, CheckIfMissingPassesWithEveryValueGiven) {
  DATAFILE = "d";
  NUMINDS = 1;
  NUMLOCI = 1;
  LABEL = 2;  // only -1 is refused
  POPDATA = 0;
  POPFLAG = -2;
  PHENOTYPE = 1;
  EXTRACOLS = 0;
  testing::internal::CaptureStdout();
  CheckIfMissing();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(CheckIfMissingDeathTest, EveryMessageThenOneStop) {
  PresetValues();
  NUMLOCI = -4;
  EXPECT_EXIT(
      {
        PrintToStderr();
        CheckIfMissing();
      },
      ::testing::ExitedWithCode(1),
      Exactly("Need to specify the name of the data file\n"
              "Need to set NUMINDS>0 in the file mainparams\n"
              "Need to set NUMLOCI>0 in the file mainparams\n"
              "Need to set LABEL=0 or 1 in the file mainparams\n"
              "Need to set POPDATA=0 or 1 in the file mainparams\n"
              "Need to set POPFLAG=0 or 1 in the file mainparams\n"
              "Need to set PHENOTYPE=0 or 1 in the file mainparams\n"
              "Need to set EXTRACOLS>=0 in the file mainparams\n" +
              kKillLine));
}

TEST(OpenFileDeathTest, MissingFileStopsTheRun) {
  EXPECT_EXIT(
      {
        PrintToStderr();
        OpenFile("no such params");
      },
      ::testing::ExitedWithCode(1), Exactly("Can't open the file \"no such params\".\n" + kKillLine));
}

// Words that begin with '-': an option, the value of the option before it,
// or unknown (the run stops at the first such word).
TEST(CommandLineWords, UnknownOptionsAndValues) {
  struct Row {
    std::vector<std::string> words;  // after the program's name
    const char* unknown;             // the word reported, or nullptr
  };
  const Row rows[] = {
      {{"-K", "-2"}, nullptr},
      {{"-o", "-K", "3"}, nullptr},
      {{"-o", "-x"}, nullptr},  // a name for OUTFILE
      {{"--threads", "-1"}, nullptr},
      {{"-m", "my", "params", "-K", "2"}, nullptr},
      {{"-K"}, nullptr},  // an option as the last word is ignored
      {{"-x", "3"}, "-x"},
      {{"-K", "2", "-r", "10", "-y"}, "-r"},
      {{"-m", "a", "-5"}, "-5"},  // a parameter file name never begins with '-'
      {{"--thread", "2"}, "--thread"},
      {{"-"}, "-"},
  };
  for (const Row& r : rows) {
    std::vector<std::string> all = {"vendalor"};
    all.insert(all.end(), r.words.begin(), r.words.end());
    Words w(all);
    ChildResult run = RunInChild([&w] { CheckOptionWords(w.argc(), w.argv.data()); });
    if (r.unknown == nullptr) {
      EXPECT_EQ(run.status, 0) << all.size();
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_EQ(run.status, 1) << r.unknown;
      EXPECT_EQ(run.out, std::string("Unknown option \"") + r.unknown + "\" (see vendalor --help).\n" + kKillLine);
    }
  }
}

TEST(CommandLineWords, RequestsAndThreads) {
  const struct {
    std::vector<std::string> words;
    CommandLineRequest request;
    const char* threads;
  } rows[] = {
      {{"vendalor"}, CommandLineRequest::Run, nullptr},
      {{"vendalor", "-K", "2", "-h", "-R", "5"}, CommandLineRequest::Help, nullptr},
      {{"vendalor", "-o", "x", "--version", "--help"}, CommandLineRequest::Version, nullptr},
      {{"vendalor", "--threads", "4", "-K", "2", "--threads", "2"}, CommandLineRequest::Run, "2"},
      {{"vendalor", "--threads"}, CommandLineRequest::Run, nullptr},
  };
  for (const auto& r : rows) {
    Words w(r.words);
    EXPECT_EQ(RequestOnCommandLine(w.argc(), w.argv.data()), r.request) << r.words.size();
    const char* threads = ThreadsOption(w.argc(), w.argv.data());
    EXPECT_EQ(threads == nullptr ? std::string("none") : std::string(threads),
              r.threads == nullptr ? std::string("none") : std::string(r.threads));
  }
}

}  // namespace
