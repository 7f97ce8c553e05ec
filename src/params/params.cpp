/*
 * Fills process-wide variables with the settings of a run, in layers where a later one overrides
 * an earlier one: defaults, the "-m" file, the "-e" file, then the command line. One table ties
 * each key to the address and type of its variable, and both the directive reader and the listing
 * of values walk it. While a file is read, PARAMS is shared state: ReadFile finds a "#", two
 * tokens are taken after it, and SetValue reads the value from where they ended. GetParams runs
 * the steps in the order they need and checks required values last.
 */
#include "params/params.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <utility>

#include "base/kill.h"
#include "params/textio.h"

// These have static storage, so the numbers are zero and the strings empty until PresetValues
// runs; the real defaults are not initialisers here.
std::string DATAFILE;
std::string OUTFILE;
int NUMINDS, NUMLOCI, MISSING, LABEL, POPDATA, MARKERNAMES, PHASEINFO, MAPDISTANCES, MARKOVPHASE, LINES, ONEROWPERIND,
    POPFLAG, PHENOTYPE, EXTRACOLS, MAXPOPS, BURNIN, NUMREPS, USEPOPINFO, PFROMPOPFLAGONLY, INFERALPHA, INFERLAMBDA,
    POPSPECIFICLAMBDA, POPALPHAS, COMPUTEPROB, NOADMIX, ADMBURNIN, SITEBYSITE, PHASED, PRINTQHAT, PRINTQSUM, UPDATEFREQ,
    PRINTLIKES, INTERMEDSAVE, PRINTKLD, PRINTLAMBDA, ECHODATA, ANCESTDIST, NUMBOXES, GENSBACK, FREQSCORR, ONEFST,
    UNIFPRIORALPHA, STARTATPOPINFO, RANDOMIZE, LINKAGE, METROFREQ, REPORTHITRATE, NONPOLYMORPHICMARKERS, NOQS,
    POSTERIOR, PICTUREFILE, SINGLER, NUMSIMSTATS, NUMPHENS, POOLFREQ, LOCUSxONLY, MCREPS, EXTREMES;
double ANCESTPINT, MIGRPRIOR, ALPHA, LOG10RPROPSD, LOG10RMIN, LOG10RMAX, LOG10RSTART, FPRIORMEAN, FPRIORSD, LAMBDA,
    ALPHAMAX, ALPHAPRIORA, ALPHAPRIORB, ALPHAPROPSD, EMERROR;
int8_t WHICHTEST;
int MAXALLELES;
std::FILE* PARAMS = nullptr;

namespace {

// Capacity of the buffers that hold "define" and the key of a directive.
constexpr int kTokenCapacity = 30;
// Capacity of the buffer that holds a parameter file name.
constexpr int kFileNameCapacity = 500;
// Characters of an integer option value that are examined.
constexpr int kOptionValueLimit = 100;

// SetValue and ParameterValues each switch on this without a default case, so a new kind needs a
// case in both.
enum class KeyType { Int, Real, Text, Byte };

// The target is untyped and is cast according to the type beside it: Int needs an int, Real a
// double, Text a std::string, Byte an int8_t. A mismatch compiles, but would read or write the
// wrong number of bytes.
struct KeyEntry {
  const char* key;
  KeyType type;
  void* target;
};

// Every accepted key, in the order SetValue compares them.
const KeyEntry kKeys[] = {
    {"INFILE", KeyType::Text, &DATAFILE},
    {"OUTFILE", KeyType::Text, &OUTFILE},
    {"NUMINDS", KeyType::Int, &NUMINDS},
    {"NUMLOCI", KeyType::Int, &NUMLOCI},
    {"MISSING", KeyType::Int, &MISSING},
    {"LABEL", KeyType::Int, &LABEL},
    {"POPDATA", KeyType::Int, &POPDATA},
    {"MARKERNAMES", KeyType::Int, &MARKERNAMES},
    {"PHASEINFO", KeyType::Int, &PHASEINFO},
    {"MAPDISTANCES", KeyType::Int, &MAPDISTANCES},
    {"MARKOVPHASE", KeyType::Int, &MARKOVPHASE},
    {"PLOIDY", KeyType::Int, &LINES},
    {"ONEROWPERIND", KeyType::Int, &ONEROWPERIND},
    {"POPFLAG", KeyType::Int, &POPFLAG},
    {"PHENOTYPE", KeyType::Int, &PHENOTYPE},
    {"EXTRACOLS", KeyType::Int, &EXTRACOLS},
    {"MAXPOPS", KeyType::Int, &MAXPOPS},
    {"BURNIN", KeyType::Int, &BURNIN},
    {"NUMREPS", KeyType::Int, &NUMREPS},
    {"USEPOPINFO", KeyType::Int, &USEPOPINFO},
    {"PFROMPOPFLAGONLY", KeyType::Int, &PFROMPOPFLAGONLY},
    {"INFERALPHA", KeyType::Int, &INFERALPHA},
    {"INFERLAMBDA", KeyType::Int, &INFERLAMBDA},
    {"POPSPECIFICLAMBDA", KeyType::Int, &POPSPECIFICLAMBDA},
    {"POPALPHAS", KeyType::Int, &POPALPHAS},
    {"COMPUTEPROB", KeyType::Int, &COMPUTEPROB},
    {"NOADMIX", KeyType::Int, &NOADMIX},
    {"ADMBURNIN", KeyType::Int, &ADMBURNIN},
    {"SITEBYSITE", KeyType::Int, &SITEBYSITE},
    {"PHASED", KeyType::Int, &PHASED},
    {"PRINTQHAT", KeyType::Int, &PRINTQHAT},
    {"PRINTQSUM", KeyType::Int, &PRINTQSUM},
    {"UPDATEFREQ", KeyType::Int, &UPDATEFREQ},
    {"PRINTLIKES", KeyType::Int, &PRINTLIKES},
    {"INTERMEDSAVE", KeyType::Int, &INTERMEDSAVE},
    {"PRINTKLD", KeyType::Int, &PRINTKLD},
    {"PRINTLAMBDA", KeyType::Int, &PRINTLAMBDA},
    {"ECHODATA", KeyType::Int, &ECHODATA},
    {"ANCESTDIST", KeyType::Int, &ANCESTDIST},
    {"NUMBOXES", KeyType::Int, &NUMBOXES},
    {"ANCESTPINT", KeyType::Real, &ANCESTPINT},
    {"GENSBACK", KeyType::Int, &GENSBACK},
    {"MIGRPRIOR", KeyType::Real, &MIGRPRIOR},
    {"ALPHA", KeyType::Real, &ALPHA},
    {"LOG10RPROPSD", KeyType::Real, &LOG10RPROPSD},
    {"LOG10RMIN", KeyType::Real, &LOG10RMIN},
    {"LOG10RMAX", KeyType::Real, &LOG10RMAX},
    {"LOG10RSTART", KeyType::Real, &LOG10RSTART},
    {"FREQSCORR", KeyType::Int, &FREQSCORR},
    {"ONEFST", KeyType::Int, &ONEFST},
    {"FPRIORMEAN", KeyType::Real, &FPRIORMEAN},
    {"FPRIORSD", KeyType::Real, &FPRIORSD},
    {"LAMBDA", KeyType::Real, &LAMBDA},
    {"UNIFPRIORALPHA", KeyType::Int, &UNIFPRIORALPHA},
    {"ALPHAMAX", KeyType::Real, &ALPHAMAX},
    {"ALPHAPRIORA", KeyType::Real, &ALPHAPRIORA},
    {"ALPHAPRIORB", KeyType::Real, &ALPHAPRIORB},
    {"ALPHAPROPSD", KeyType::Real, &ALPHAPROPSD},
    {"STARTATPOPINFO", KeyType::Int, &STARTATPOPINFO},
    {"RANDOMIZE", KeyType::Int, &RANDOMIZE},
    {"LINKAGE", KeyType::Int, &LINKAGE},
    {"METROFREQ", KeyType::Int, &METROFREQ},
    {"REPORTHITRATE", KeyType::Int, &REPORTHITRATE},
    {"NONPOLYMORPHICMARKERS", KeyType::Int, &NONPOLYMORPHICMARKERS},
    {"NOQS", KeyType::Int, &NOQS},
    {"POSTERIOR", KeyType::Int, &POSTERIOR},
    {"PICTUREFILE", KeyType::Int, &PICTUREFILE},
    {"SINGLER", KeyType::Int, &SINGLER},
    {"NUMSIMSTATS", KeyType::Int, &NUMSIMSTATS},
    {"EMERROR", KeyType::Real, &EMERROR},
    {"NUMPHENS", KeyType::Int, &NUMPHENS},
    {"POOLFREQ", KeyType::Int, &POOLFREQ},
    {"LOCUSxONLY", KeyType::Int, &LOCUSxONLY},
    {"WHICHTEST", KeyType::Byte, &WHICHTEST},
    {"MCREPS", KeyType::Int, &MCREPS},
    {"EXTREMES", KeyType::Int, &EXTREMES},
};

// An integer value read with the C library's "%d" rules; read through a wider
// type so that a value beyond 32 bits can be told apart and left unstored.
bool ScanInt(std::FILE* stream, int& out) {
  // For "10.5" this stores 10 and leaves ".5" in the stream, where ReadFile skips it. For
  // 3000000000 the digits are consumed but the variable keeps its earlier value.
  long long wide = 0;
  if (std::fscanf(stream, "%lld", &wide) != 1) return false;
  if (wide < INT_MIN || wide > INT_MAX) return false;
  out = static_cast<int>(wide);
  return true;
}

// Keeps the low 8 bits and reads them as signed: 300 becomes 44, 200 becomes -56, and -1 stays -1.
int8_t LowByte(int value) { return static_cast<int8_t>(static_cast<uint8_t>(value & 0xFF)); }

// Cuts a text value to what a 200-character buffer holds.
std::string CutText(const char* text) {
  std::string s(text);
  if (s.size() > kTextCapacity - 1) s.resize(kTextCapacity - 1);
  return s;
}

}  // namespace

// Must run before the files and options are applied, because it overwrites every setting. An empty
// DATAFILE, zero counts and -1 in several flags are not usable defaults but marks by which
// CheckIfMissing sees that nothing was given.
void PresetValues() {
  DATAFILE.clear();
  OUTFILE = "output";
  NUMINDS = 0;
  NUMLOCI = 0;
  MISSING = -9;
  LABEL = -1;
  POPDATA = -1;
  MARKERNAMES = 0;
  PHASEINFO = 0;
  MAPDISTANCES = 0;
  MARKOVPHASE = -1;
  LINES = 2;
  ONEROWPERIND = 0;
  POPFLAG = -1;
  PHENOTYPE = -1;
  EXTRACOLS = -1;
  MAXPOPS = -1;
  BURNIN = 10000;
  NUMREPS = 20000;
  USEPOPINFO = 0;
  PFROMPOPFLAGONLY = 0;
  INFERALPHA = 1;
  INFERLAMBDA = 1;
  POPSPECIFICLAMBDA = 0;
  POPALPHAS = 0;
  COMPUTEPROB = 1;
  NOADMIX = 0;
  // Worked out once from the preset BURNIN, 10000 / 4 = 2500. A BURNIN set later by a file does
  // not change it.
  ADMBURNIN = BURNIN / 4;
  SITEBYSITE = 0;
  PHASED = 1;
  PRINTQHAT = 0;
  PRINTQSUM = 0;
  UPDATEFREQ = 200;
  PRINTLIKES = 0;
  INTERMEDSAVE = 0;
  PRINTKLD = 0;
  PRINTLAMBDA = 0;
  ECHODATA = 0;
  ANCESTDIST = 0;
  NUMBOXES = 1000;
  ANCESTPINT = 0.9;
  GENSBACK = 2;
  MIGRPRIOR = 0.05;
  ALPHA = 1.0;
  LOG10RPROPSD = 0.1;
  LOG10RMIN = -8.0;
  LOG10RMAX = 2.0;
  LOG10RSTART = -4.0;
  FREQSCORR = 0;
  ONEFST = 0;
  FPRIORMEAN = 0.1;
  FPRIORSD = 0.1;
  LAMBDA = 1.0;
  UNIFPRIORALPHA = 1;
  ALPHAMAX = 10.0;
  ALPHAPRIORA = 1.0;
  ALPHAPRIORB = 2.0;
  ALPHAPROPSD = 0.05;
  STARTATPOPINFO = 0;
  RANDOMIZE = 1;
  LINKAGE = 0;
  METROFREQ = 20;
  REPORTHITRATE = 0;
  NONPOLYMORPHICMARKERS = 0;
  NOQS = 0;
  POSTERIOR = 1;
  PICTUREFILE = 0;
  SINGLER = 1;
  NUMSIMSTATS = 0;
  EMERROR = 0.0;
  NUMPHENS = 0;
  POOLFREQ = 0;
  LOCUSxONLY = 0;
  WHICHTEST = 0;
  MCREPS = 100;
  EXTREMES = 0;
  MAXALLELES = 0;
}

// Expects PARAMS to stand just after the key, and compares names with case, as in "LOCUSxONLY". An
// unknown key leaves its value unread; ReadFile then passes over it while looking for the next
// "#".
int SetValue(const char* key) {
  for (const KeyEntry& entry : kKeys) {
    if (std::strcmp(key, entry.key) != 0) continue;
    switch (entry.type) {
      case KeyType::Int: {
        int value;
        // When no number follows, the first character that does not fit goes back to the stream. A
        // "#" that opens the next directive is therefore still there for ReadFile to find.
        if (ScanInt(PARAMS, value)) *static_cast<int*>(entry.target) = value;
        break;
      }
      case KeyType::Byte: {
        int value;
        if (ScanInt(PARAMS, value)) *static_cast<int8_t*>(entry.target) = LowByte(value);
        break;
      }
      case KeyType::Real: {
        double value;
        if (std::fscanf(PARAMS, "%lf", &value) == 1) *static_cast<double*>(entry.target) = value;
        break;
      }
      case KeyType::Text: {
        // An empty value (end of file, or a value that begins with "//")
        // leaves the previous value in place.
        std::string value;
        if (ReadSpaceString(value, kTextCapacity, PARAMS) > 0 && !value.empty())
          *static_cast<std::string*>(entry.target) = value;
        break;
      }
    }
    // A recognised key gives 1 even when its value could not be read and the variable kept its old
    // content.
    return 1;
  }
  std::printf("Warning:  Ignoring unrecognized parameter name (%s)\n", key);
  return 0;
}

// Unlike ReadString, this keeps blanks inside the value, so a file name may contain spaces; the
// value ends at a line end, at "//" or at the capacity. Leading white space includes line ends, so
// the value may begin on a later line.
int ReadSpaceString(std::string& out, int capacity, std::FILE* stream) {
  int c;
  do {
    c = TextGetc(stream);
  } while (c != EOF && std::isspace(c));

  std::string value;
  while (c != EOF && c != '\n' && c != '\r') {
    // The first slash is already stored when the second arrives, so it is taken back out.
    // "data.txt // input" gives "data.txt " here, and the trim below leaves "data.txt".
    if (c == '/' && !value.empty() && value.back() == '/') {
      value.pop_back();  // "//" begins a comment; the rest stays in the stream
      break;
    }
    value.push_back(static_cast<char>(c));
    if (static_cast<int>(value.size()) == capacity - 1) break;
    c = TextGetc(stream);
  }
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();

  // With a capacity of 200, a 250-character word keeps 199 characters and the other 51 are dropped
  // here. Only the rest of that word goes; text after the next blank stays in the stream.
  if (static_cast<int>(value.size()) == capacity - 1) {
    // Discard the rest of the word the value was cut from.
    do {
      c = TextGetc(stream);
    } while (c != EOF && c != ' ' && c != '\t' && c != '\n');
  }
  // Text ends at a NUL, as in a C string.
  value.resize(std::strlen(value.c_str()));
  if (value.empty()) return 0;
  out = value;
  return static_cast<int>(value.size()) + 1;
}

int Whitespace(int c) { return (c == ' ' || c == '\t' || c == '\n') ? 1 : 0; }

// The white space character that ends a token is consumed too, so the next read starts after it.
int ReadString(std::string& out, int capacity, std::FILE* stream) {
  int c;
  do {
    c = TextGetc(stream);
  } while (c != EOF && Whitespace(c));
  if (c == EOF) return 0;

  std::string raw;
  raw.reserve(static_cast<std::size_t>(std::min(capacity, 64)));
  const int limit = capacity - 1;
  // The NUL's position is only noted, because the bytes after it still count towards the limit and
  // the returned length. The token "ab", NUL, "cd" stores "ab" but returns 6.
  std::size_t kept = std::string::npos;  // a NUL ends the kept text
  while (c != EOF && !Whitespace(c)) {
    if (c == '\0' && kept == std::string::npos) kept = raw.size();
    raw.push_back(static_cast<char>(c));
    if (static_cast<int>(raw.size()) == limit) {
      // Cut at the limit: the rest of the word is read and dropped.
      do {
        c = TextGetc(stream);
      } while (c != EOF && !Whitespace(c));
      break;
    }
    c = TextGetc(stream);
  }
  const int length = static_cast<int>(raw.size());
  if (kept != std::string::npos) raw.resize(kept);
  out = std::move(raw);
  return length + 1;
}

// Takes the first occurrence of the option, whereas CommandLineValues lets the last one win. An
// option that is the last word counts as absent, and the default name is used.
std::string InputFileNames(int argc, char** argv, const char* option) {
  std::string name;
  int found = -1;
  for (int i = 0; i < argc - 1; ++i) {
    if (std::strcmp(argv[i], option) == 0) {
      found = i;
      break;
    }
  }
  if (found < 0) {
    name = std::strcmp(option, "-m") == 0 ? "mainparams" : "extraparams";
  } else {
    // The words are joined again with single spaces, so an unquoted name such as "my params" works
    // when the shell has split it in two.
    for (int i = found + 1; i < argc && argv[i][0] != '-'; ++i) {
      name += argv[i];
      name += ' ';
    }
    if (!name.empty()) name.pop_back();
  }
  if (name.size() > kFileNameCapacity - 1) name.resize(kFileNameCapacity - 1);

  // Drops the first quote and cuts at the next one: "my file" in quotes followed by x becomes my
  // file. A quote without a partner is just removed.
  std::size_t quote = name.find('"');
  if (quote != std::string::npos) {
    name.erase(quote, 1);
    std::size_t close = name.find('"', quote);
    if (close != std::string::npos) name.resize(close);
  }
  return name;
}

// Leaves PARAMS open for ReadFile and SetValue; GetParams closes it.
void OpenFile(const std::string& name) {
  PARAMS = OpenInputFile(name);
  if (PARAMS == nullptr) {
    std::printf("Can't open the file \"%s\".\n", name.c_str());
    ExplainRefusedInput(name);
    Kill();
  }
}

// One directive after a "#": "define", the key, the value.
static void GetParamValue() {
  // The token after "#" may follow blanks, so "# define" works, while "##define" yields the token
  // "#define" and is ignored. Tokens are cut at 29 characters, longer than any key in the table,
  // so a cut key cannot match by accident.
  std::string word;
  if (ReadString(word, kTokenCapacity, PARAMS) == 0) return;
  if (word != "define") return;
  std::string key;
  if (ReadString(key, kTokenCapacity, PARAMS) == 0) return;
  SetValue(key.c_str());
}

// Nothing but a "#" has an effect, wherever it stands on a line; all other text is passed over as
// commentary.
void ReadFile() {
  int c;
  while ((c = TextGetc(PARAMS)) != EOF) {
    if (c == '#') GetParamValue();
  }
}

// Accepts only digits and "-", so "+5" and "1e3" stop the run, as does a value longer than 100
// characters.
int CommandLineInts(const char* value, const char* name) {
  std::size_t length = std::strlen(value);
  bool valid = length <= static_cast<std::size_t>(kOptionValueLimit);
  for (std::size_t k = 0; valid && k < length; ++k) {
    if (!std::isdigit(static_cast<unsigned char>(value[k])) && value[k] != '-') valid = false;
  }
  // Converted like a decimal integer: optional sign, digits up to the first
  // other character. A value beyond 32 bits is refused.
  long long result = 0;
  if (valid) {
    const char* p = value;
    bool negative = false;
    if (*p == '-') {
      negative = true;
      ++p;
    }
    for (; valid && std::isdigit(static_cast<unsigned char>(*p)); ++p) {
      result = result * 10 + (*p - '0');
      // Stopping here keeps the sum far from overflowing, even with 100 digits. The limit is one
      // above INT_MAX so that "-2147483648" gets through to be negated; a positive 2147483648
      // passes here too and is refused by the range check below.
      if (result > static_cast<long long>(INT_MAX) + 1) valid = false;
    }
    if (negative) result = -result;
    if (result < INT_MIN || result > INT_MAX) valid = false;
  }
  if (!valid) {
    std::printf("Error in command-line data entry for %s\n", name);
    std::printf("Value input at command line is %s\n", value);
    Kill();
  }
  return static_cast<int>(result);
}

// Options are applied from left to right, so the last of a repeated option wins, and one without a
// word after it is ignored. Words that match no option here are skipped silently; CheckOptionWords
// is what rejects unknown ones.
void CommandLineValues(int argc, char** argv) {
  for (int i = 0; i < argc - 1; ++i) {
    const char* word = argv[i];
    const char* value = argv[i + 1];
    if (std::strcmp(word, "-i") == 0) {
      DATAFILE = CutText(value);
    } else if (std::strcmp(word, "-o") == 0) {
      OUTFILE = CutText(value);
    } else if (std::strcmp(word, "-K") == 0) {
      MAXPOPS = CommandLineInts(value, "MAXPOPS");
    } else if (std::strcmp(word, "-L") == 0) {
      NUMLOCI = CommandLineInts(value, "NUMLOCI");
    } else if (std::strcmp(word, "-N") == 0) {
      NUMINDS = CommandLineInts(value, "NUMINDS");
    } else if (std::strcmp(word, "-T") == 0) {
      WHICHTEST = LowByte(CommandLineInts(value, "WHICHTEST"));
    } else if (std::strcmp(word, "-R") == 0) {
      MCREPS = CommandLineInts(value, "MCREPS");
    } else if (std::strcmp(word, "-H") == 0) {
      PHASED = CommandLineInts(value, "PHASED");
    } else if (std::strcmp(word, "-X") == 0) {
      EXTREMES = CommandLineInts(value, "EXTREMES");
    }
  }
}

// Goes through all the checks before stopping, so one run lists everything that is missing.
void CheckIfMissing() {
  bool missing = false;
  auto check = [&missing](bool fails, const char* message) {
    if (fails) {
      std::printf("%s", message);
      missing = true;
    }
  };
  check(DATAFILE.empty(), "Need to specify the name of the data file\n");
  check(NUMINDS <= 0, "Need to set NUMINDS>0 in the file mainparams\n");
  check(NUMLOCI <= 0, "Need to set NUMLOCI>0 in the file mainparams\n");
  // Only the preset -1 counts as not given; another value, such as 2, passes.
  check(LABEL == -1, "Need to set LABEL=0 or 1 in the file mainparams\n");
  check(POPDATA == -1, "Need to set POPDATA=0 or 1 in the file mainparams\n");
  check(POPFLAG == -1, "Need to set POPFLAG=0 or 1 in the file mainparams\n");
  check(PHENOTYPE == -1, "Need to set PHENOTYPE=0 or 1 in the file mainparams\n");
  check(EXTRACOLS < 0, "Need to set EXTRACOLS>=0 in the file mainparams\n");
  if (missing) Kill();
}

// The checks come last because "-i", "-N" and "-L" can supply what the files leave out. With
// MAXPOPS 3 in a file and "-K 5" on the command line, the run gets 5.
void GetParams(int argc, char** argv) {
  PresetValues();
  // Both files go through the same reader, so each may set any key, and the "-e" file wins where
  // they disagree. Both must open, or OpenFile stops the run.
  for (const char* option : {"-m", "-e"}) {
    OpenFile(InputFileNames(argc, argv, option));
    ReadFile();
    std::fclose(PARAMS);
    PARAMS = nullptr;
  }
  CommandLineValues(argc, argv);
  CheckIfMissing();
}

std::vector<std::pair<std::string, std::string>> ParameterValues() {
  std::vector<std::pair<std::string, std::string>> values;
  for (const KeyEntry& entry : kKeys) {
    char text[64];
    std::string value;
    switch (entry.type) {
      case KeyType::Int:
        std::snprintf(text, sizeof text, "%d", *static_cast<const int*>(entry.target));
        value = text;
        break;
      case KeyType::Byte:
        // The int8_t is promoted to int in the call, so "%d" prints a number and not a character.
        std::snprintf(text, sizeof text, "%d", *static_cast<const int8_t*>(entry.target));
        value = text;
        break;
      case KeyType::Real:
        // 17 significant digits are enough to read back the same double, at the price of longer
        // text: 0.1 is listed as 0.10000000000000001.
        std::snprintf(text, sizeof text, "%.17g", *static_cast<const double*>(entry.target));
        value = text;
        break;
      case KeyType::Text:
        value = *static_cast<const std::string*>(entry.target);
        break;
    }
    values.emplace_back(entry.key, value);
  }
  return values;
}
