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
  bool ok = std::ferror(f.file) == 0;
  ok = (std::fclose(f.file) == 0) && ok;
  f.file = nullptr;
  ok = ok && std::rename(f.temp.c_str(), f.path.c_str()) == 0;
  if (!ok) unlink(f.temp.c_str());
  pendingTemp[0] = '\0';
  return ok;
}

void AbandonFile(PendingFile& f) {
  if (f.file != nullptr) std::fclose(f.file);
  f.file = nullptr;
  RemovePendingTemp();
}
