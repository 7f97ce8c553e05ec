#include "vendalor/driver.h"

#include <cstdlib>

#include "params/params.h"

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

void Kill() {
  std::printf("\nExiting the program due to error(s) listed above.\n\n");
  std::exit(1);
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
  if (LINKAGE != 0 && NOADMIX != 0)
    Fatal("please choose the LINKAGE option or the NOADMIX option, but not both \n");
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
  // The mean ancestry series need no replicate, so such a run goes on for
  // them; its variances and statistics are divisions by zero.
  if (MCREPS < 2)
    std::printf(
        "Warning: MCREPS is %d; the bootstrap needs at least 2 replicates, so the null variances and every "
        "statistic will not be numbers.\n",
        MCREPS);
}
