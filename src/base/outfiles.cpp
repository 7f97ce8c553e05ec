#include "base/outfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// The temporary file being written, if any, kept in a plain buffer so that
// the exit path and a terminating signal can remove it.
char pendingTemp[4096];

void RemovePendingTemp() {
  if (pendingTemp[0] != '\0') unlink(pendingTemp);
  pendingTemp[0] = '\0';
}

extern "C" void OnTerminatingSignal(int sig) {
  if (pendingTemp[0] != '\0') unlink(pendingTemp);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Installed once: a run that ends early (a fatal error, an interrupt) leaves
// no temporary file behind.
void InstallCleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(RemovePendingTemp);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, OnTerminatingSignal);
}

mode_t CreationMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Makes a rename in the folder of `path` durable. A folder that cannot be
// synchronised (some file systems refuse it) costs durability, not the file.
void SyncFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool BeginFile(PendingFile& f, const std::string& path) {
  InstallCleanup();
  f.path = path;
  f.temp = path + ".XXXXXX";
  if (f.temp.size() >= sizeof pendingTemp) return false;
  std::string buffer = f.temp;
  int fd = mkstemp(buffer.data());
  if (fd < 0) return false;
  f.temp = buffer;
  std::memcpy(pendingTemp, f.temp.c_str(), f.temp.size() + 1);
  fchmod(fd, CreationMode());
  f.file = fdopen(fd, "w");
  if (f.file == nullptr) {
    close(fd);
    RemovePendingTemp();
    return false;
  }
  return true;
}

bool CommitFile(PendingFile& f) {
  // The contents reach the disk before the name does, and the new name
  // before the caller goes on: a power loss cannot leave a renamed but empty
  // file.
  bool ok = std::ferror(f.file) == 0 && std::fflush(f.file) == 0 && fsync(fileno(f.file)) == 0;
  ok = (std::fclose(f.file) == 0) && ok;
  f.file = nullptr;
  ok = ok && std::rename(f.temp.c_str(), f.path.c_str()) == 0;
  if (!ok) unlink(f.temp.c_str());
  pendingTemp[0] = '\0';
  if (ok) SyncFolderOf(f.path);
  return ok;
}

void AbandonFile(PendingFile& f) {
  if (f.file != nullptr) std::fclose(f.file);
  f.file = nullptr;
  RemovePendingTemp();
}
