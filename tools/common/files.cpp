#include "common/files.h"

#include <sys/stat.h>

std::string NotRegularFile(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return "";
  const char* kind = S_ISDIR(info.st_mode)                            ? "folder"
                     : S_ISFIFO(info.st_mode)                         ? "pipe or FIFO"
                     : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "device"
                     : S_ISSOCK(info.st_mode)                         ? "socket"
                                                                      : "special file";
  return std::string("is a ") + kind + ", not a regular file: give the file itself";
}
