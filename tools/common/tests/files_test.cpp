#include "common/files.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const std::string kFull(kMaxLineChars, 'x');  // a line exactly at the bound
const std::string kOver = kFull + "x";        // one character over it

// The outcome of reading `text` with the bounded line reader: the lines it
// gave, and whether it stopped at an over-long one.
struct Lines {
  std::vector<std::string> lines;
  bool tooLong = false;
};
Lines ReadAllLines(const std::string& text) {
  std::istringstream in(text);
  Lines out;
  std::string line;
  for (;;) {
    const LineRead read = ReadBoundedLine(in, line);
    if (read == LineRead::End) break;
    if (read == LineRead::TooLong) {
      out.tooLong = true;
      break;
    }
    out.lines.push_back(line);
  }
  return out;
}

TEST(BoundedLines, TakeLinesUpToTheBoundAndStopAtTheFirstLongerOne) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> lines;  // the lines given before any stop
    bool tooLong;
  } cases[] = {
      {"empty file", "", {}, false},
      {"last line without its end", "a\nb", {"a", "b"}, false},
      {"empty lines are lines", "\n\nc\n", {"", "", "c"}, false},
      {"a carriage return is kept", "a\r\n", {"a\r"}, false},
      {"a line at the bound", kFull + "\nz\n", {kFull, "z"}, false},
      {"at the bound, at the end of the file", kFull, {kFull}, false},
      {"one over the bound", "a\n" + kOver + "\nz\n", {"a"}, true},
      {"one over, at the end of the file", kOver, {}, true},
  };
  for (const Case& c : cases) {
    const Lines got = ReadAllLines(c.text);
    EXPECT_EQ(got.lines, c.lines) << c.what;
    EXPECT_EQ(got.tooLong, c.tooLong) << c.what;
  }
}

TEST(BoundedFiles, NameThePieceThatCrossesTheBound) {
  ScratchFolder folder;
  struct Case {
    const char* what;
    TextPiece piece;
    std::string text;
    long tooLong;  // the number of the piece over the bound, 0 for none
  } cases[] = {
      {"lines within the bound", TextPiece::Line, "a\n" + kFull + "\n", 0},
      {"line 3, after an empty line", TextPiece::Line, "a\n\n" + kOver + "\n", 3},
      {"a long line in a later chunk", TextPiece::Line, std::string(200000, '\n') + kOver, 200001},
      {"values within the bound", TextPiece::Value, "1 2\t" + kFull + "\n", 0},
      // Values are counted without the empty runs between separators.
      {"value 3, after runs of separators", TextPiece::Value, "  1 \t\r\n 2   " + kOver + " 4", 3},
      // Blanks cut values, not lines: a long line of short values passes.
      {"a line of many short values", TextPiece::Value,
       [] {
         std::string s;
         for (int k = 0; k < 300000; ++k) s += "0.5 ";
         return s;
       }(),
       0},
  };
  for (const Case& c : cases) {
    WriteText("in.txt", c.text);
    std::string text;
    long tooLong = -1;
    ASSERT_TRUE(ReadBoundedFile("in.txt", c.piece, text, tooLong)) << c.what;
    EXPECT_EQ(tooLong, c.tooLong) << c.what;
    if (c.tooLong == 0) {
      EXPECT_EQ(text, c.text) << c.what;
    }
  }
  std::string text;
  long tooLong = -1;
  EXPECT_FALSE(ReadBoundedFile("absent.txt", TextPiece::Line, text, tooLong));
}

}  // namespace
