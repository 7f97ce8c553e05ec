#include "mpi/ranks.h"

#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/cluster.h"

namespace {

// What each rank reports at a checkpoint.
struct Report {
  int32_t failed = 0;
  int32_t unused = 0;
  uint64_t checksum = 0;
  char message[2000] = {};
};

// The largest piece of one message: MPI counts in int.
constexpr std::size_t kPiece = std::size_t{1} << 30;

class MpiRanks : public Cluster {
 public:
  MpiRanks() {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    if (rank_ != 0) {
      // Only rank 0 speaks; the others' console text goes to a file of
      // their own, from which a stop takes its message.
      std::fflush(stdout);
      console_ = std::tmpfile();
      if (console_ != nullptr) dup2(fileno(console_), STDOUT_FILENO);
    }
  }

  int Rank() const override { return rank_; }
  int Size() const override { return size_; }

  void Send(int to, const void* data, std::size_t bytes) override {
    const char* p = static_cast<const char*>(data);
    std::size_t at = 0;
    do {
      const int n = static_cast<int>(std::min(kPiece, bytes - at));
      MPI_Request request;
      MPI_Isend(p + at, n, MPI_BYTE, to, 0, MPI_COMM_WORLD, &request);
      Wait(request);
      at += static_cast<std::size_t>(n);
    } while (at < bytes);
  }
  void Receive(int from, void* data, std::size_t bytes) override {
    char* p = static_cast<char*>(data);
    std::size_t at = 0;
    do {
      const int n = static_cast<int>(std::min(kPiece, bytes - at));
      MPI_Request request;
      MPI_Irecv(p + at, n, MPI_BYTE, from, 0, MPI_COMM_WORLD, &request);
      Wait(request);
      at += static_cast<std::size_t>(n);
    } while (at < bytes);
  }
  void Broadcast(int root, void* data, std::size_t bytes) override {
    char* p = static_cast<char*>(data);
    for (std::size_t at = 0; at < bytes; at += kPiece) {
      MPI_Request request;
      MPI_Ibcast(p + at, static_cast<int>(std::min(kPiece, bytes - at)), MPI_BYTE, root, MPI_COMM_WORLD, &request);
      Wait(request);
    }
  }

  void Checkpoint(uint64_t checksum, bool last) override {
    Report self;
    self.checksum = checksum;
    if (Gather(self, checksum != 0)) {
      finished_ = true;
      MPI_Finalize();
      std::exit(1);
    }
    if (last) reading_ = false;
    MarkConsole();
  }

  void MarkConsole() override {
    std::fflush(stdout);
    if (console_ != nullptr) mark_ = std::ftell(console_);
  }

  void SharedStop() override { shared_ = true; }

  // On the way out of a process that did not finish its run.
  void Stopping() {
    if (finished_) return;
    finished_ = true;
    std::fflush(stdout);
    if (reading_) {
      // The others are at (or on their way to) the next checkpoint.
      Report self;
      self.failed = 1;
      std::string text = Message();
      std::snprintf(self.message, sizeof self.message, "%s", text.c_str());
      Gather(self, false);
    } else if (!shared_) {
      // A stop of this rank alone, in the middle of the scan: the whole job
      // ends now.
      std::fprintf(stderr, "Rank %d of %d stopped: %s\n", rank_, size_, Message().c_str());
      std::fflush(stderr);
      MPI_Abort(MPI_COMM_WORLD, 1);
    }
    MPI_Finalize();
  }

  void Finish() {
    if (finished_) return;
    finished_ = true;
    MPI_Finalize();
  }

 private:
  // Gathers every rank's report; true on a failure or a difference, which
  // rank 0 reports, naming the ranks and the causes.
  bool Gather(const Report& self, bool compare) {
    std::vector<Report> all(static_cast<std::size_t>(size_));
    MPI_Request request;
    MPI_Iallgather(&self, sizeof(Report), MPI_BYTE, all.data(), sizeof(Report), MPI_BYTE, MPI_COMM_WORLD, &request);
    Wait(request);
    bool stop = false;
    for (const Report& r : all) stop = stop || r.failed != 0 || (compare && r.checksum != all[0].checksum);
    if (!stop) return false;
    // Rank 0 already printed its own stop; otherwise it tells the others'.
    if (rank_ == 0 && all[0].failed == 0) {
      for (int k = 1; k < size_; ++k) {
        const Report& r = all[static_cast<std::size_t>(k)];
        if (r.failed != 0)
          std::printf("\nRank %d of %d stopped:\n%s\n", k, size_, r.message);
        else if (compare && r.checksum != all[0].checksum)
          std::printf(
              "\nRank %d of %d read other parameters, data or estimates than rank 0 (checksum %016llx, rank 0 "
              "%016llx): every rank must read the same files.\n",
              k, size_, static_cast<unsigned long long>(r.checksum), static_cast<unsigned long long>(all[0].checksum));
      }
      std::printf("\nExiting the program due to error(s) listed above.\n\n");
    }
    std::fflush(stdout);
    return true;
  }

  // Waits for an exchange without spinning on a core: a rank that is done
  // with its block may wait for the ranks before it as long as the block
  // took, while other ranks (or other jobs) compute on the same node.
  static void Wait(MPI_Request& request) {
    int done = 0;
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    while (done == 0) {
      const timespec pause{0, 50000};
      nanosleep(&pause, nullptr);
      MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    }
  }

  // What this rank printed since the last mark, without the closing line of
  // the fatal exit and the blank lines around it.
  std::string Message() {
    if (console_ == nullptr) return "(no console text kept)";
    std::fflush(stdout);
    std::string text;
    if (std::fseek(console_, mark_, SEEK_SET) == 0) {
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, console_)) > 0) text.append(buffer, n);
    }
    const std::string closing = "Exiting the program due to error(s) listed above.";
    const std::size_t at = text.rfind(closing);
    if (at != std::string::npos) text.erase(at);
    const std::size_t first = text.find_first_not_of("\n ");
    if (first == std::string::npos) return "(no message)";
    text = text.substr(first);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // The end of a long text is what names the cause.
    if (text.size() > sizeof(Report::message) - 1) text = text.substr(text.size() - (sizeof(Report::message) - 1));
    return text;
  }

  int rank_ = 0, size_ = 1;
  std::FILE* console_ = nullptr;
  long mark_ = 0;
  bool reading_ = true, shared_ = false, finished_ = false;
};

MpiRanks* ranks = nullptr;

void AtExit() {
  if (ranks != nullptr) ranks->Stopping();
}

bool StartedByLauncher() {
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"})
    if (std::getenv(name) != nullptr) return true;
  return false;
}

}  // namespace

void StartMpiRanks(int* argc, char*** argv) {
  if (!StartedByLauncher()) return;
  int provided = 0;
  // Only the calling thread of each rank speaks to the others.
  MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
  ranks = new MpiRanks();
  SetActiveCluster(ranks);
  std::atexit(AtExit);
}

void FinishMpiRanks() {
  if (ranks != nullptr) ranks->Finish();
}
