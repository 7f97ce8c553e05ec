// Helpers shared by the unit tests: a fresh working folder and whole-file
// reading and writing.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// A mkdtemp pattern for a new folder named after `stem` in the folder of
// temporary files (TMPDIR when set, else /tmp).
inline std::vector<char> TempFolderPattern(const char* stem) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string path = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/" + stem + "XXXXXX";
  return std::vector<char>(path.c_str(), path.c_str() + path.size() + 1);
}

// Runs a test inside a new empty folder, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::vector<char> pattern = TempFolderPattern("vendalor-test-");
    path_ = mkdtemp(pattern.data());
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~ScratchFolder() {
    std::filesystem::current_path(old_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_, old_;
};

inline void WriteText(const std::string& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary);
  out << text;
}

inline std::string ReadText(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool FileExists(const std::string& name) { return std::filesystem::exists(name); }

// What a procedure printed and how the process ended, when it was run in a
// child process (so that a fatal exit can be observed).
struct ChildResult {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

inline ChildResult RunInChild(const std::function<void()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  int fds[2];
  if (pipe(fds) != 0) return {};
  // Standard error goes to a file, read once the child has ended, so that
  // neither stream can block the other.
  std::FILE* errFile = std::tmpfile();
  if (errFile == nullptr) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    close(fds[1]);
    dup2(fileno(errFile), 2);
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
  }
  close(fds[1]);
  ChildResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  std::rewind(errFile);
  int c;
  while ((c = std::getc(errFile)) != EOF) result.err.push_back(static_cast<char>(c));
  std::fclose(errFile);
  return result;
}

// The closing line of the fatal exit.
inline const std::string kKillLine = "\nExiting the program due to error(s) listed above.\n\n";

// A regular expression that matches exactly `text` (for death tests).
inline std::string Exactly(const std::string& text) {
  std::string re = "^";
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) re += '\\';
    re += c;
  }
  return re + "$";
}

// The lines of a text, without their line feeds.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}
