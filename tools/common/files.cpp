/*
 * Screens paths by file type and reads text with a bound on the length of each piece. One reader
 * hands out a stream's lines one at a time; the other loads a file in chunks, counting its lines
 * or values on the way. Both stop once a piece passes kMaxLineChars.
 */
#include "common/files.h"

#include <sys/stat.h>

#include <cstdio>
#include <istream>

std::string NotRegularFile(const std::string& path) {
  struct stat info;
  // A stat that fails for whatever reason also gives "", so an empty result does not prove that
  // the file can be opened.
  if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return "";
  const char* kind = S_ISDIR(info.st_mode)                            ? "folder"
                     : S_ISFIFO(info.st_mode)                         ? "pipe or FIFO"
                     : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "device"
                     : S_ISSOCK(info.st_mode)                         ? "socket"
                                                                      : "special file";
  return std::string("is a ") + kind + ", not a regular file: give the file itself";
}

LineRead ReadBoundedLine(std::istream& in, std::string& line) {
  line.clear();
  std::streambuf* buffer = in.rdbuf();
  if (!in.good() || buffer == nullptr) return LineRead::End;
  using Traits = std::char_traits<char>;
  for (bool any = false;; any = true) {
    const Traits::int_type c = buffer->sbumpc();
    if (Traits::eq_int_type(c, Traits::eof())) {
      // Reading straight from the buffer leaves the stream's state untouched, so the end is marked
      // by hand.
      in.setstate(std::ios::eofbit);
      return any ? LineRead::Line : LineRead::End;
    }
    if (c == '\n') return LineRead::Line;
    if (line.size() == kMaxLineChars) return LineRead::TooLong;
    line.push_back(Traits::to_char_type(c));
  }
}

bool ReadBoundedFile(const std::string& path, TextPiece piece, std::string& text, long& tooLong) {
  text.clear();
  tooLong = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  auto separates = [piece](char c) {
    return c == '\n' || (piece == TextPiece::Value && (c == ' ' || c == '\t' || c == '\r'));
  };
  // The piece being read: its number and how many characters it has so far.
  long number = piece == TextPiece::Line ? 1 : 0;
  // Kept across chunks, so a piece split between two reads is counted and measured as one.
  std::size_t length = 0;
  char chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    for (std::size_t k = 0; k < got; ++k) {
      if (separates(chunk[k])) {
        if (piece == TextPiece::Line) ++number;
        length = 0;
      } else {
        if (length == 0 && piece == TextPiece::Value) ++number;
        if (++length > kMaxLineChars) {
          // The current chunk is not appended: `text` holds only the chunks before it, and true
          // means only that the file opened.
          tooLong = number;
          std::fclose(file);
          return true;
        }
      }
    }
    text.append(chunk, got);
  }
  std::fclose(file);
  return true;
}
