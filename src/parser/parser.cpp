#include "parser/parser.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/outfiles.h"
#include "params/textio.h"

namespace {

// Each read of the result file takes at most this many characters; a longer
// line is handled as several consecutive lines.
constexpr int kLineChars = 255;
// The largest allele count a locus may announce.
constexpr long kMaxAnnouncedAlleles = 10000;

// Which part of the result file is being read.
enum ConverterState {
  kBeforeIndividuals = 0,
  kBeforeLoci = 1,
  kBeforeJumpRate = 2,
  kBeforeTable = 3,
  kInTable = 4,
  kBetweenLoci = 5,
  kInLocus = 6
};

struct Converter {
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;  // the pending estimates file
  std::string resultName;
  int state = kBeforeIndividuals;
  long lineNumber = 1;  // line of the current read, counted from 1
  bool pending = false;
  std::vector<float> PendingFreqs1, PendingFreqs2;
  std::size_t storedAlleles = 0;
  ResultContents read;
};

// One read of at most 255 characters, line feed included; false at end of
// input. A carriage return before a line feed is dropped.
bool ReadChunk(std::FILE* in, std::string& line) {
  line.clear();
  int c;
  while (static_cast<int>(line.size()) < kLineChars && (c = TextGetc(in)) != EOF) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line.empty();
}

// The standard leading-integer conversion, held to the range of an int.
int LeadingInteger(const char* text) {
  errno = 0;
  long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool Holds(const std::string& line, const char* text) { return line.find(text) != std::string::npos; }

// The blank-separated tokens of a line; the line feed that ends it belongs
// to no token.
std::vector<std::string> Tokens(const std::string& line, std::vector<std::size_t>* ends = nullptr) {
  std::vector<std::string> tokens;
  std::size_t length = line.size();
  if (length > 0 && line[length - 1] == '\n') --length;
  std::size_t k = 0;
  while (k < length) {
    while (k < length && line[k] == ' ') ++k;
    std::size_t start = k;
    while (k < length && line[k] != ' ') ++k;
    if (k > start) {
      tokens.push_back(line.substr(start, k - start));
      if (ends) ends->push_back(k);
    }
  }
  return tokens;
}

// The converter's own stop: its message, then status 1 without the closing
// line of the common fatal exit (the estimates file in progress is removed
// on the way out). EndConversion is the stop alone, after a message printed
// in parts.
[[noreturn]] void StopConversion(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void EndConversion() { std::exit(1); }
[[noreturn]] void StopConversion(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  EndConversion();
}

[[noreturn]] void UnexpectedLine(const Converter& cv) {
  StopConversion("Unexpected line %ld in ploven output file %s\n", cv.lineNumber, cv.resultName.c_str());
}

// The real number that `text` begins with (after blanks). A value that is
// text ("abc", "n/a", "-") would otherwise convert to 0 and pass for an
// estimate, so it makes the line an unexpected one.
double Number(const Converter& cv, const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  const double value = std::strtod(start, &end);
  if (end == start) UnexpectedLine(cv);
  return value;
}

// Writes the frequencies of the locus read so far: cluster 1, then cluster 2.
// Only the alleles that have a line are written, so that the estimates file
// holds exactly the alleles the loader compares with the data file.
void WritePendingLocus(Converter& cv) {
  if (!cv.pending) return;
  cv.PendingFreqs1.resize(cv.storedAlleles);
  cv.PendingFreqs2.resize(cv.storedAlleles);
  for (float f : cv.PendingFreqs1) std::fprintf(cv.out, "%f\n", static_cast<double>(f));
  for (float f : cv.PendingFreqs2) std::fprintf(cv.out, "%f\n", static_cast<double>(f));
  cv.PendingFreqs1.clear();
  cv.PendingFreqs2.clear();
  cv.pending = false;
}

// A line of the table of individuals: number, missing percentage, population
// code, a colon, the proportions in cluster 1 and cluster 2.
void IndividualLine(Converter& cv, const std::string& line) {
  ++cv.read.TableLines;
  std::vector<std::size_t> ends;
  std::vector<std::string> tokens = Tokens(line, &ends);
  if (tokens.size() < 3) UnexpectedLine(cv);
  // The population code must be the third token. A table with a label column
  // has the missing-data percentage there, and its numbers would be misread
  // as proportions.
  const std::string& codeToken = tokens[2];
  std::size_t digits = (codeToken[0] == '-' || codeToken[0] == '+') ? 1 : 0;
  if (digits == codeToken.size() || codeToken.find_first_not_of("0123456789", digits) != std::string::npos)
    UnexpectedLine(cv);
  int code = LeadingInteger(codeToken.c_str());
  if (code == 1) {
    std::fprintf(cv.out, "0\n");  // no ancestry from cluster 1
  } else if (code == 2) {
    std::fprintf(cv.out, "1\n");  // all ancestry from cluster 1
  } else {
    // The proportion in cluster 1 is the first word after the colon that
    // follows the population code.
    // Past the blank after the code; the code may also end the line.
    std::size_t k = std::min(ends[2] + 1, line.size());
    while (k < line.size() && line[k] == ':') ++k;
    std::size_t stop = line.find(':', k);
    std::string text = line.substr(k, stop == std::string::npos ? std::string::npos : stop - k);
    std::vector<std::string> words = Tokens(text);
    if (words.empty()) UnexpectedLine(cv);
    std::fprintf(cv.out, "%f\n", Number(cv, words[0]));
  }
}

// An allele line of the current locus: allele code, frequency in cluster 1,
// frequency in cluster 2.
void AlleleLine(Converter& cv, const std::string& line) {
  std::vector<std::string> tokens = Tokens(line);
  if (tokens.size() < 3 || cv.storedAlleles >= cv.PendingFreqs1.size()) UnexpectedLine(cv);
  cv.PendingFreqs1[cv.storedAlleles] = static_cast<float>(Number(cv, tokens[1]));
  cv.PendingFreqs2[cv.storedAlleles] = static_cast<float>(Number(cv, tokens[2]));
  ++cv.storedAlleles;
  cv.read.AlleleCodes.back().push_back(tokens[0]);  // a locus with lines announced a count
}

// Applies the first rule that fits the line; returns false when the
// conversion is complete.
bool ConvertLine(Converter& cv, const std::string& line) {
  switch (cv.state) {
    case kBeforeIndividuals:
      if (Holds(line, "individual")) {
        std::printf("Individual     %d\n", LeadingInteger(line.substr(0, line.find("individual")).c_str()));
        cv.state = kBeforeLoci;
      }
      break;
    case kBeforeLoci:
      if (Holds(line, "loci")) {
        std::printf("Markers        %d\n", LeadingInteger(line.substr(0, line.find("loci")).c_str()));
        cv.state = kBeforeJumpRate;
      }
      break;
    case kBeforeJumpRate:
      if (Holds(line, "populations assumed")) {
        int n = LeadingInteger(line.substr(0, line.find("populations assumed")).c_str());
        std::printf("Populations    %d\n", n);
        if (n != 2) {
          StopConversion("\n\nThis version of Vendalor could only handle MAXPOPS=2 case\n\n");
        }
      } else if (Holds(line, "Mean value of r")) {
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) UnexpectedLine(cv);
        std::size_t next = line.find('=', eq + 1);
        std::string text = line.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1);
        double r = Number(cv, text);
        std::printf("Jump rate      %f\n", r);
        std::fprintf(cv.out, "%f\n", r);
        cv.state = kBeforeTable;
      }
      break;
    case kBeforeTable:
      if (Holds(line, "Miss") && Holds(line, "Pop")) cv.state = kInTable;
      break;
    case kInTable:
      if (line.size() >= 2 && !Tokens(line).empty()) {
        IndividualLine(cv, line);
      } else {
        cv.state = kBetweenLoci;
      }
      break;
    case kBetweenLoci:
      if (Holds(line, "Here") || Holds(line, "allele")) {
        WritePendingLocus(cv);
        if (Holds(line, "Here")) return false;
        const std::string count = line.substr(0, line.find("allele"));
        char* end = nullptr;
        long n = std::strtol(count.c_str(), &end, 10);
        if (n < 0 || n > kMaxAnnouncedAlleles) UnexpectedLine(cv);
        cv.PendingFreqs1.assign(static_cast<std::size_t>(n), 0.0f);
        cv.PendingFreqs2.assign(static_cast<std::size_t>(n), 0.0f);
        cv.storedAlleles = 0;
        cv.pending = true;
        // A locus announces its allele count; a heading that merely holds
        // the word (it announces nothing and lists no allele) is no locus.
        if (end != count.c_str()) cv.read.AlleleCodes.emplace_back();
        cv.state = kInLocus;
      }
      break;
    case kInLocus:
      if (line.size() < 2) {
        cv.state = kBetweenLoci;
      } else if (!Holds(line, "missing")) {
        AlleleLine(cv, line);
      }
      break;
  }
  return true;
}

}  // namespace

ResultContents parsePlovenOut(const std::string& name) {
  Converter cv;
  cv.resultName = name + "_f";
  cv.read.Name = cv.resultName;
  const std::string estimatesName = name + "_ests";
  cv.in = OpenInputFile(cv.resultName);
  if (cv.in == nullptr) {
    std::printf("Cannot open ploven output file %s\n", cv.resultName.c_str());
    ExplainRefusedInput(cv.resultName);
    StopConversion(
        "It holds the estimates of a two-cluster run on the data file \"%s\": make it with vendalor-fit, or save "
        "the result file of a two-cluster run of a clustering program under that name. File names are resolved "
        "from the working folder.\n",
        name.c_str());
  }
  // The estimates file replaces an earlier one only when the conversion is
  // complete; a conversion that stops leaves no partial file.
  PendingFile estimates;
  if (!BeginFile(estimates, estimatesName)) {
    StopConversion("Cannot open file for writing\n");
  }
  cv.out = estimates.file;
  std::string line;
  while (ReadChunk(cv.in, line)) {
    bool more = ConvertLine(cv, line);
    for (char c : line)
      if (c == '\n') ++cv.lineNumber;
    if (!more) break;
  }
  // The locus read last is written also when no "Here" line ends the file.
  WritePendingLocus(cv);
  std::fclose(cv.in);
  if (!CommitFile(estimates)) {
    StopConversion("Cannot open file for writing\n");
  }
  return cv.read;
}
