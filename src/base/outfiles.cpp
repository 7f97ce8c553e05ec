#include "base/outfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// The temporary files not yet renamed, kept in plain buffers so that the
// exit path and a terminating signal can remove them.
constexpr int kPendingSlots = 32;
constexpr std::size_t kPathBytes = 4096;
char pendingTemps[kPendingSlots][kPathBytes];

int Register(const std::string& temp) {
  for (int s = 0; s < kPendingSlots; ++s)
    if (pendingTemps[s][0] == '\0') {
      std::memcpy(pendingTemps[s], temp.c_str(), temp.size() + 1);
      return s;
    }
  return -1;
}

void Unregister(const std::string& temp) {
  for (auto& slot : pendingTemps)
    if (slot[0] != '\0' && temp == slot) slot[0] = '\0';
}

void RemovePendingTemps() {
  for (auto& slot : pendingTemps)
    if (slot[0] != '\0') {
      unlink(slot);
      slot[0] = '\0';
    }
}

extern "C" void OnTerminatingSignal(int sig) {
  for (auto& slot : pendingTemps)
    if (slot[0] != '\0') unlink(slot);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Installed once: a run that ends early (a fatal error, an interrupt) leaves
// no temporary file behind.
void InstallCleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(RemovePendingTemps);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, OnTerminatingSignal);
}

mode_t CreationMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The folder of `path`, and its last component.
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  const std::size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes a rename in the folder of `path` durable. A folder that cannot be
// synchronised (some file systems refuse it) costs durability, not the file.
void SyncFolderOf(const std::string& path) {
  std::string folder, name;
  SplitPath(path, folder, name);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// The six characters mkstemp puts in place of "XXXXXX".
bool TempTail(const char* s) {
  for (int k = 0; k < 6; ++k) {
    const char c = s[k];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return s[6] == '\0';
}

}  // namespace

bool BeginFile(PendingFile& f, const std::string& path) {
  InstallCleanup();
  f.path = path;
  f.temp = path + ".XXXXXX";
  if (f.temp.size() >= kPathBytes) return false;
  std::string buffer = f.temp;
  int fd = mkstemp(buffer.data());
  if (fd < 0) return false;
  f.temp = buffer;
  if (Register(f.temp) < 0) {
    close(fd);
    unlink(f.temp.c_str());
    return false;
  }
  fchmod(fd, CreationMode());
  f.file = fdopen(fd, "w");
  if (f.file == nullptr) {
    close(fd);
    unlink(f.temp.c_str());
    Unregister(f.temp);
    return false;
  }
  return true;
}

bool FinishFile(PendingFile& f) {
  // The contents reach the disk before the name does: a power loss cannot
  // leave a renamed but empty file.
  bool ok = std::ferror(f.file) == 0 && std::fflush(f.file) == 0 && fsync(fileno(f.file)) == 0;
  ok = (std::fclose(f.file) == 0) && ok;
  f.file = nullptr;
  if (!ok) {
    unlink(f.temp.c_str());
    Unregister(f.temp);
  }
  return ok;
}

bool PublishFile(PendingFile& f) {
  const bool ok = std::rename(f.temp.c_str(), f.path.c_str()) == 0;
  if (!ok) unlink(f.temp.c_str());
  Unregister(f.temp);
  if (ok) SyncFolderOf(f.path);
  return ok;
}

bool CommitFile(PendingFile& f) { return FinishFile(f) && PublishFile(f); }

void AbandonFile(PendingFile& f) {
  if (f.file != nullptr) std::fclose(f.file);
  f.file = nullptr;
  if (!f.temp.empty()) {
    unlink(f.temp.c_str());
    Unregister(f.temp);
  }
}

void RemoveStaleTemps(const std::string& path) {
  std::string folder, name;
  SplitPath(path, folder, name);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  const std::string stem = name + ".";
  while (const dirent* entry = readdir(dir)) {
    const char* n = entry->d_name;
    if (std::strncmp(n, stem.c_str(), stem.size()) != 0 || !TempTail(n + stem.size())) continue;
    const std::string full = folder + "/" + n;
    struct stat info;
    // Only a plain file of this user's: never a link, a folder or another's.
    if (lstat(full.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid()) unlink(full.c_str());
  }
  closedir(dir);
}
