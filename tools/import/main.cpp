#include "import.h"

int main(int argc, char** argv) { return RunImport(argc, argv); }
