// What the fuzzing harnesses share (fuzz_common.h).
//
// Each harness stands in for a small machine: it reports 64 MB of physical
// memory, so that a huge but legal size in an input takes the memory-failure
// path at once instead of filling the real memory of a machine that runs
// many fuzzers side by side.
#include "fuzz_common.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" long __sysconf(int name);

// The physical memory the run sees (see above).
constexpr long kPhysicalMemoryBytes = 64L * 1024 * 1024;

extern "C" long sysconf(int name) noexcept {
  if (name == _SC_PHYS_PAGES) return kPhysicalMemoryBytes / __sysconf(_SC_PAGESIZE);
  return __sysconf(name);
}

// Nor does its disk need syncing: a completed file is written to disk
// before its rename (fsync), which a fuzzing run, thousands a second, does
// not need and would slow to the speed of the disk.
extern "C" int fsync(int) { return 0; }

namespace {

const char* const kSectionMarker = "=====";

// The private folder: its descriptor and that of the folder it lives in, so
// that it can be removed after the run has moved into it (or been confined
// to it).
int folderFd = -1;
int parentFd = -1;
std::string folderName;

// Removes everything inside the folder `fd`.
void RemoveContents(int fd) {
  int listFd = dup(fd);
  if (listFd < 0) return;
  DIR* dir = fdopendir(listFd);
  if (dir == nullptr) {
    close(listFd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    if (unlinkat(fd, name.c_str(), 0) == 0) continue;
    int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (sub >= 0) {
      RemoveContents(sub);
      close(sub);
    }
    unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
}

void RemoveFolder() {
  if (folderFd < 0) return;
  RemoveContents(folderFd);
  close(folderFd);
  folderFd = -1;
  unlinkat(parentFd, folderName.c_str(), AT_REMOVEDIR);
  close(parentFd);
  parentFd = -1;
}

}  // namespace

bool WriteFile(const std::string& name, const std::string& text) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

bool EnterFolder() {
  const char* base = std::getenv("VENDALOR_FUZZ_TMP");
  if (base == nullptr || *base == '\0') base = std::getenv("TMPDIR");
  if (base == nullptr || *base == '\0') base = "/tmp";
  std::string path = std::string(base) + "/vendalor-fuzz.XXXXXX";
  if (mkdtemp(path.data()) == nullptr) return false;
  folderName = path.substr(path.rfind('/') + 1);
  parentFd = open(base, O_RDONLY | O_DIRECTORY);
  folderFd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (parentFd < 0 || folderFd < 0) return false;
  std::atexit(RemoveFolder);
  if (chdir(path.c_str()) != 0) return false;
  // Confinement needs the privilege to change the root; without it the run
  // stays in the folder by its own relative names only.
  if (geteuid() == 0 && chroot(".") == 0) {
    if (chdir("/") != 0) return false;
  }
  return true;
}

std::vector<std::string> Sections(const std::string& input) {
  std::vector<std::string> parts(1);
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t end = input.find('\n', at);
    std::size_t next = end == std::string::npos ? input.size() : end + 1;
    std::string line = input.substr(at, (end == std::string::npos ? input.size() : end) - at);
    if (line == kSectionMarker)
      parts.emplace_back();
    else
      parts.back().append(input, at, next - at);
    at = next;
  }
  return parts;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size() && words.size() < kMaxWords) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}
