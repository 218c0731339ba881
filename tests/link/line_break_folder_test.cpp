#include <gtest/gtest.h>

#include "link/line_break_folder.h"

using tervane::link::LineBreakFolder;

namespace {

struct Case {
  const char *in;
  const char *out;
};

const Case kCases[] = {
    {"a\r\nb", "a\nb"},
    {"a\rb", "a\nb"},
    {"a\nb", "a\nb"},
    {"\r\r\n\n", "\n\n\n"},
    {"\n\r", "\n\n"},
    {"x\r\n\r\ny", "x\n\ny"},
    {"\t\x1b[0m\x7f", "\t\x1b[0m\x7f"},
    {"", ""},
    {"\r", "\n"},
    // Longer than a word between breaks, and breaks closer than a word.
    {"a line longer than a word\r\nyes\r\nyes\r\n\rno CR in here at all\n\r",
     "a line longer than a word\nyes\nyes\n\nno CR in here at all\n\n"},
};

} // namespace

// However the text is cut into pieces, the folded result is the same.
TEST(LineBreakFolder, FoldsBreaksAtEverySplit) {
  for (const Case &c : kCases) {
    const std::string in = c.in;
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
      LineBreakFolder folder;
      std::string out = folder.fold(in.substr(0, cut));
      out += folder.fold(in.substr(cut));
      EXPECT_EQ(out, c.out) << "input " << testing::PrintToString(in) << " cut at " << cut;
    }
  }
}

TEST(LineBreakFolder, CrLfSplitOneByteAtATime) {
  LineBreakFolder folder;
  std::string out;
  for (char ch : std::string("ok\r\nnext\r\n"))
    out += folder.fold(std::string(1, ch));
  EXPECT_EQ(out, "ok\nnext\n");
}
