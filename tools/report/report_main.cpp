// vendalor-report: the report on a finished run, in the run's folder.
#include "report/report.h"

int main(int argc, char** argv) { return RunReport(argc, argv); }
