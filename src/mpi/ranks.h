// The ranks of an MPI job as the cluster of the run (engine/cluster.h).
// Linked into the program only when the build finds MPI.
#pragma once

// When the process was started by mpirun or srun (their environment
// variables), joins the job and makes it the active cluster; a process
// started any other way is left alone and runs as one process. Ranks other
// than 0 keep their console text to themselves, for the report of a stop.
void StartMpiRanks(int* argc, char*** argv);

// Leaves the job after a complete run.
void FinishMpiRanks();
