#include "vendalor/driver.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "engine/workers.h"
#include "params/params.h"
#include "vendalor/cpus.h"

const char* const kVersionText = "1.0 (September 2004)";

void Welcome(std::FILE* stream) {
  const char* dashes = "-------------------------------------------------------------\n";
  std::fprintf(stream, "\n\n");
  std::fprintf(stream, "%s", dashes);
  std::fprintf(stream, "  Vendalor %s \n", kVersionText);
  std::fprintf(stream, "  Software for Mapping by Admixture Linkage Disequilibrium  \n");
  std::fprintf(stream, "%s", dashes);
  std::fprintf(stream, "\n\n");
  std::fflush(stream);
}

// A fatal rule prints its message and ends the run at once, so only the first
// that holds is reported.
static void Fatal(const char* message) {
  std::printf("%s", message);
  Kill();
}

void CheckParamCombinations() {
  if (LINES > 2 && USEPOPINFO == 1) Fatal(" USEPOPINFO does not work for ploidy >2\n");
  if (PHASEINFO != 0 && LINES != 2) Fatal("phase info is only applicable to diploid data!! \n");
  if (LINES == 2 && PHASEINFO == 1 && PHASED == 0 && MARKOVPHASE == -1 && LINKAGE != 0)
    Fatal("You need to specify a phase model using the parameter MARKOVPHASE!! \n");
  if (LINKAGE != 0 && PHASED == 0 && LINES != 2) Fatal("unphased data only permitted for diploids!! \n");
  if (LINKAGE != 0 && NOADMIX != 0) Fatal("please choose the LINKAGE option or the NOADMIX option, but not both \n");
  if (INFERLAMBDA != 0 && FREQSCORR != 0)
    std::printf(
        "Warning!, choosing both INFERLAMBDA and FREQSCORR parameters may leave the computer with "
        "insufficient information to estimate either parameter accurately \n");
  if (NONPOLYMORPHICMARKERS > 0 && MARKERNAMES == 0)
    Fatal("You are only allowed to have NONPOLYMORPHICMARKERS >0 if you also have MARKERNAMES");
  if (LINKAGE == 0 && SITEBYSITE != 0) {
    std::printf("SITEBYSITE is not currently implemented for no-linkage model\n");
    SITEBYSITE = 0;
  }
  if ((NOADMIX != 0 || LINKAGE != 0) && ADMBURNIN >= BURNIN)
    Fatal("The ADMBURNIN should finish before the BURNIN!! \n");
  // The unphased model needs exactly two copies per individual, whatever
  // LINKAGE says.
  if (PHASED == 0 && LINES != 2) Fatal("unphased data only permitted for diploids!! \n");
  // The estimates always hold exactly two populations.
  if (MAXPOPS == 0 || MAXPOPS == 1 || MAXPOPS > 2)
    Fatal("\n\nThis version of Vendalor could only handle MAXPOPS=2 case\n\n");
  // Without a single allele copy per individual nothing can be read or
  // scanned.
  if (LINES < 1) Fatal("PLOIDY must be at least 1.\n");
  // The mean ancestry series need no replicate, so such a run goes on for
  // them; its variances and statistics are divisions by zero.
  if (MCREPS < 2)
    std::printf(
        "Warning: MCREPS is %d; the bootstrap needs at least 2 replicates, so the null variances and every "
        "statistic will not be numbers.\n",
        MCREPS);
}

namespace {

// Characters of a bad setting shown in the message.
constexpr std::size_t kShownChars = 40;

}  // namespace

int ThreadSetting(const char* option) {
  const char* text = option != nullptr ? option : std::getenv("VENDALOR_THREADS");
  if (text == nullptr) return std::min(UsableCpus(), kMaxThreads);
  const std::string value(text);
  // A whole number of any size: more threads than kMaxThreads run as many.
  bool digits = !value.empty();
  long threads = 0;
  for (char c : value) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) threads = std::min<long>(threads * 10 + (c - '0'), kMaxThreads + 1L);
  }
  if (!digits || threads < 1) {
    const bool cut = value.size() > kShownChars;
    const std::string shown = value.substr(0, cut ? kShownChars : value.size());
    if (option != nullptr)
      std::printf(
          "The value of --threads is \"%s%s\", which is not a positive whole number. Give the number of threads to "
          "run on (1 runs everything on one thread), or leave the option out to use every CPU the run may use.\n",
          shown.c_str(), cut ? "..." : "");
    else
      std::printf(
          "The environment variable VENDALOR_THREADS is \"%s%s\", which is not a positive whole number. Set it to the "
          "number of threads to run on (1 runs everything on one thread), or unset it to use every CPU the run may "
          "use.\n",
          shown.c_str(), cut ? "..." : "");
    Kill();
  }
  return static_cast<int>(std::min<long>(threads, kMaxThreads));
}

void RequireDiploid() {
  if (PHASED == 0 && LINES != 2) {
    std::printf(
        "PHASED is 0 (unphased data), which is only possible for diploid data, but PLOIDY is %d. Set PLOIDY "
        "to 2, or set PHASED to 1 if the allele copies of each individual are phased.\n",
        LINES);
    Kill();
  }
}

void CheckScanModel() {
  if (MAXPOPS != 2) {
    std::printf("The ancestry scan models two ancestral populations, but MAXPOPS is %d. Set MAXPOPS to 2.\n", MAXPOPS);
    Kill();
  }
  RequireDiploid();
}
