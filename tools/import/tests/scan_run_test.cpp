// The written folder runs the scan as soon as a clustering result file is
// put beside the data file.
#include <sys/wait.h>

#include <cstdio>

#include "import_fixture.h"

namespace {

// A result file of a two-cluster run on the imported data, in the layout
// vendalor's converter reads: the individuals with population code 3 and
// their proportions, then per locus its alleles in the order they first
// appear in the data file (here always allele 1 first).
const char* const kResultFile =
    "3 individuals\n"
    "3 loci\n"
    "2 populations assumed\n"
    "Mean value of r = 5.0\n"
    "\n"
    "        Label (%Miss) Pop:  Inferred clusters\n"
    "  1 (0) 3 :  0.300 0.700\n"
    "  2 (0) 3 :  0.500 0.500\n"
    "  3 (0) 3 :  0.800 0.200\n"
    "\n"
    "Locus 1 : rs1\n2 alleles\n0.0% missing data\n1 0.400 0.600\n2 0.600 0.400\n\n"
    "Locus 2 : rs2\n2 alleles\n0.0% missing data\n1 0.300 0.700\n2 0.700 0.300\n\n"
    "Locus 3 : rs3\n2 alleles\n0.0% missing data\n1 0.200 0.800\n2 0.800 0.200\n\n";

TEST_F(ImportTest, WrittenFolderRunsTheScan) {
  for (char sep : {'|', '/'}) {
    std::vector<VcfRecord> records = {
        {"1", 1000000, "rs1", "A", "G", {"0|1", "1|1", "0|0"}},
        {"1", 2000000, "rs2", "A", "G", {"0|0", "0|1", "1|1"}},
        {"2", 3000000, "rs3", "A", "G", {"0|1", "1|0", "1|1"}},
    };
    for (VcfRecord& r : records)
      for (std::string& call : r.Calls) call[1] = sep;
    WriteVcf("in.vcf", VcfText({"A", "B", "C"}, records));
    WriteFile("pheno.txt", "A 1\nB 0\nC 1\n");
    WriteFile("map.txt", "1 1000000 0\n1 2000000 5\n2 1 0\n2 5000000 1\n");
    RunOk({"--vcf", Path("in.vcf"), "--pheno", Path("pheno.txt"), "--map", Path("map.txt")});
    WriteFile("out/genotypes_f", kResultFile);

    const std::string command = "cd '" + OutDir() + "' && '" VENDALOR_EXE "' -R 5 2>&1";
    std::FILE* run = popen(command.c_str(), "r");
    ASSERT_NE(run, nullptr);
    std::string console;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, run)) > 0) console.append(buffer, got);
    const int status = pclose(run);
    ASSERT_TRUE(WIFEXITED(status)) << console;
    EXPECT_EQ(WEXITSTATUS(status), 0) << console;
    EXPECT_NE(console.find("\n All done. \n"), std::string::npos) << console;
    // No unknown key, no data-file warning, no estimates warning.
    EXPECT_EQ(console.find("arning"), std::string::npos) << console;
    EXPECT_EQ(console.find("WARNING"), std::string::npos) << console;
    // Controls are present, so the run is case-control.
    EXPECT_NE(console.find("Output \"output_test2\" created."), std::string::npos) << console;
  }
}

}  // namespace
