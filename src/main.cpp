#include "vendalor/pipeline.h"

int main(int argc, char** argv) { return RunVendalor(argc, argv); }
