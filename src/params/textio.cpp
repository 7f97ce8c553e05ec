#include "params/textio.h"

#include <sys/stat.h>

int TextGetc(std::FILE* stream) {
  int c = std::getc(stream);
  if (c != '\r') return c;
  int next = std::getc(stream);
  if (next == '\n') return '\n';
  if (next != EOF) std::ungetc(next, stream);
  return '\r';
}

std::FILE* OpenInputFile(const std::string& name) {
  std::FILE* file = std::fopen(name.c_str(), "r");
  if (file == nullptr) return nullptr;
  struct stat info;
  if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}
