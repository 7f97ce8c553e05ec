#include "params/textio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the last refused input was, when it was neither a regular file nor a
// folder: its name and its kind.
std::string refusedName, refusedKind;

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "pipe or FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "device";
  if (S_ISSOCK(mode)) return "socket";
  return "special file";
}

}  // namespace

std::FILE* OpenInputFile(const std::string& name) {
  refusedName.clear();
  refusedKind.clear();
  // Opened without blocking, so that a FIFO with no writer cannot hold the
  // run, and looked at before anything is read.
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (!S_ISDIR(info.st_mode)) {
      refusedName = name;
      refusedKind = KindOf(info.st_mode);
    }
    close(fd);
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, "r");
  if (file == nullptr) close(fd);
  return file;
}

void ExplainRefusedInput(const std::string& name) {
  if (refusedKind.empty() || refusedName != name) return;
  std::printf(
      "\"%s\" is a %s, not a regular file: input files are read from disk (some of them twice), so save the "
      "input as a file and give its name.\n",
      name.c_str(), refusedKind.c_str());
}
