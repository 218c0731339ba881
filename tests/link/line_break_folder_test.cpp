#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/received_bytes.h"
#include "link/line_break_folder.h"
#include "port/read_times.h"

using tervane::link::LineBreakFolder;
namespace received = tervane::received;

namespace {

// The folded text as shown: the line-end notes left out.
std::string shown(const std::string &folded) {
  std::string out;
  for (std::size_t i = 0; i < folded.size(); ++i) {
    if (received::lineEndNote(folded, i) != 0)
      i += 2;
    else
      out += folded[i];
  }
  return out;
}

// The bytes the folded text says came: each break as the note before it
// (or after it, for the break it follows) gives, CR LF until the first.
std::string unfolded(const std::string &folded) {
  std::vector<std::string> pieces(1);
  std::vector<std::size_t> breaks;
  std::string kind = "\r\n";
  for (std::size_t i = 0; i < folded.size(); ++i) {
    if (const int note = received::lineEndNote(folded, i); note != 0) {
      kind = note == 1 ? "\n" : note == 2 ? "\r" : "\r\n";
      if (!breaks.empty())
        pieces[breaks.back()] = kind;
      i += 2;
    } else if (folded[i] == '\n') {
      breaks.push_back(pieces.size());
      pieces.push_back(kind);
      pieces.emplace_back();
    } else {
      pieces.back() += folded[i];
    }
  }
  std::string out;
  for (const std::string &piece : pieces)
    out += piece;
  return out;
}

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

// However the text is cut into pieces, the folded result shows the same,
// and its notes give back the line ends exactly as they came.
TEST(LineBreakFolder, FoldsBreaksAtEverySplitAndKeepsTheirKind) {
  for (const Case &c : kCases) {
    const std::string in = c.in;
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
      LineBreakFolder folder;
      std::string out = folder.fold(in.substr(0, cut));
      out += folder.fold(in.substr(cut));
      EXPECT_EQ(shown(out), c.out) << "input " << testing::PrintToString(in) << " cut at " << cut;
      EXPECT_EQ(unfolded(out), in) << "input " << testing::PrintToString(in) << " cut at " << cut;
    }
  }
}

// Line ends of every kind mixed at random, in pieces of random length, and
// a new connection (reset) after a CR: no LF after it joins it.
TEST(LineBreakFolder, GivesBackMixedLineEndsAcrossPiecesAndConnections) {
  std::mt19937 random(7);
  const char *ends[] = {"\r\n", "\r", "\n"};
  for (int round = 0; round < 200; ++round) {
    // Short lines and pieces, and some longer than the sixteen bytes the
    // folder looks at at once.
    const bool longer = round % 2 == 1;
    std::string in;
    while (in.size() < (longer ? 800u : 200u))
      in += std::string(random() % (longer ? 40 : 12), 'a' + static_cast<char>(round % 26)) +
            ends[random() % 3];
    LineBreakFolder folder;
    std::string out;
    for (std::size_t at = 0; at < in.size();) {
      const std::size_t n = 1 + random() % (longer ? 100 : 20);
      out += folder.fold(in.substr(at, n));
      at += n;
    }
    EXPECT_EQ(unfolded(out), in) << testing::PrintToString(in);
  }
  LineBreakFolder folder;
  std::string out = folder.fold("one\r");
  folder.reset();
  out += folder.fold("\ntwo\r\n");
  EXPECT_EQ(shown(out), "one\n\ntwo\n");
  EXPECT_EQ(unfolded(out), "one\r\ntwo\r\n");
}

// A device that ends every line the same way, a line a piece: CR LF needs
// no note at all, the other kinds one, at the first break.
TEST(LineBreakFolder, OneKindOfLineEndCostsOneNoteAtMost) {
  for (const char *end : {"\r\n", "\r", "\n"}) {
    LineBreakFolder folder;
    std::string out;
    for (int line = 0; line < 50; ++line)
      out += folder.fold("line " + std::to_string(line) + end);
    EXPECT_EQ(out.size() - shown(out).size(), std::string(end) == "\r\n" ? 0u : 3u) << end;
    EXPECT_EQ(unfolded(out).size(), shown(out).size() + (std::string(end) == "\r\n" ? 50 : 0));
  }
}

TEST(LineBreakFolder, CrLfSplitOneByteAtATime) {
  LineBreakFolder folder;
  std::string out;
  for (char ch : std::string("ok\r\nnext\r\n"))
    out += folder.fold(std::string(1, ch));
  EXPECT_EQ(shown(out), "ok\nnext\n");
  EXPECT_EQ(unfolded(out), "ok\r\nnext\r\n");
}

// Many breaks in one long piece, so that the text moves down by more than
// the sixteen bytes the folder looks at at once, with lines of every length
// around that: as shown and as it came, against the breaks folded one by one.
TEST(LineBreakFolder, ManyBreaksInOnePieceOfAnyLineLength) {
  const char *ends[] = {"\r\n", "\r", "\n"};
  for (int kinds : {1, 3}) {
    std::string in;
    std::string expected;
    for (int line = 0; line < 300; ++line) {
      const std::string text(static_cast<std::size_t>(1 + line % 41),
                             static_cast<char>('a' + line % 26));
      in += text + ends[line * 7 % kinds];
      expected += text + "\n";
    }
    LineBreakFolder folder;
    const std::string out = folder.fold(in);
    EXPECT_EQ(shown(out), expected) << kinds;
    EXPECT_EQ(unfolded(out), in) << kinds;
  }
}

// A CR LF split between two reads of one tick is one CR LF, with no note
// for a lone CR and none for the pair after it, and the second read's time
// goes to the byte after its LF; a read of that LF alone shows no byte.
TEST(LineBreakFolder, ACrLfSplitBetweenReadsOfOneTextIsOnePair) {
  using tervane::port::ReadTime;
  struct Case {
    std::vector<ReadTime> reads;
    std::vector<ReadTime> shown;
  };
  const Case cases[] = {
      {{{0, 10}, {2, 20}}, {{0, 10}, {2, 20}}},
      {{{0, 10}, {2, 20}, {3, 30}}, {{0, 10}, {2, 30}}},
  };
  for (const Case &c : cases) {
    LineBreakFolder folder;
    std::vector<ReadTime> shown;
    const std::string out = folder.foldTimed("a\r\nb", c.reads, shown);
    EXPECT_EQ(out, "a\nb");
    EXPECT_EQ(shown, c.shown);
  }
}
