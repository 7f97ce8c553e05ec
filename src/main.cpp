#include <cstdio>
#include <new>
#include <stdexcept>

#include "base/kill.h"
#ifdef VENDALOR_MPI_RANKS
#include "mpi/ranks.h"
#endif
#include "vendalor/pipeline.h"

// Memory that runs out anywhere, at any size, ends the run with the memory
// message and the fatal exit, never an abort.
int main(int argc, char** argv) {
#ifdef VENDALOR_MPI_RANKS
  // A process started by mpirun or srun is one rank of the run.
  StartMpiRanks(&argc, &argv);
#endif
  try {
    const int status = RunVendalor(argc, argv);
#ifdef VENDALOR_MPI_RANKS
    FinishMpiRanks();
#endif
    return status;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  std::printf("Error in assigning memory (not enough space?)\n");
  Kill();
}
