// The hex view's byte search: a match across a block's edge either way,
// round the ends once, none, and over random bytes every answer the same as
// a plain search of the whole string gives.
#include <QtTest>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "incoming/text/raw_search.h"
#include "tests/incoming/text/raw_bytes_fixtures.h"

using tervane::incoming::RawSearch;
using tervane::incoming::testing::StringBytes;

namespace {

struct Found {
  std::int64_t start;
  bool wrapped;
  bool operator==(const Found &) const = default;
};

std::optional<Found> run(RawSearch &search) {
  while (search.step(std::chrono::microseconds(0)) == RawSearch::State::Running) {
  }
  if (search.state() != RawSearch::State::Found)
    return std::nullopt;
  return Found{search.matchStart(), search.wrapped()};
}

// The same answer from std::string, round the ends once.
std::optional<Found> plain(const std::string &hay, const std::string &needle, std::int64_t from,
                           bool forward) {
  const auto f = static_cast<std::size_t>(from);
  if (forward) {
    if (const std::size_t at = hay.find(needle, f); at != std::string::npos)
      return Found{static_cast<std::int64_t>(at), false};
    if (const std::size_t at = hay.find(needle); at != std::string::npos && at < f)
      return Found{static_cast<std::int64_t>(at), true};
    return std::nullopt;
  }
  if (f > 0)
    if (const std::size_t at = hay.rfind(needle, f - 1); at != std::string::npos)
      return Found{static_cast<std::int64_t>(at), false};
  if (const std::size_t at = hay.rfind(needle); at != std::string::npos && at >= f)
    return Found{static_cast<std::int64_t>(at), true};
  return std::nullopt;
}

} // namespace

class RawSearchTest : public QObject {
  Q_OBJECT

private slots:
  void acrossBlockEdges();
  void sameAsPlainSearch();
};

void RawSearchTest::acrossBlockEdges() {
  constexpr std::int64_t kBlock = RawSearch::kBlock;
  const std::string needle("\x01\x02\x03\xff", 4);
  StringBytes source(std::string(static_cast<std::size_t>(3 * kBlock), '\0'));
  source.bytes.replace(static_cast<std::size_t>(kBlock - 2), needle.size(), needle);
  RawSearch search(source);
  struct Case {
    std::int64_t from;
    bool forward;
    std::optional<Found> found;
  };
  const Case cases[] = {
      {0, true, Found{kBlock - 2, false}},
      {kBlock, true, Found{kBlock - 2, true}},       // round the end
      {3 * kBlock, false, Found{kBlock - 2, false}}, // back across two blocks
      {kBlock - 3, false, Found{kBlock - 2, true}},  // round the start
      {kBlock - 2, false, Found{kBlock - 2, true}},  // before `from` only, then round
  };
  for (const Case &c : cases) {
    search.start(needle, c.from, c.forward);
    QCOMPARE(run(search), c.found);
    QCOMPARE(search.matchEnd(), kBlock + 2);
  }
  // Not there, nor longer than the bytes held; an empty needle does nothing.
  search.start("\x01\x02\x04", 5, true);
  QCOMPARE(run(search), std::nullopt);
  QCOMPARE(search.state(), RawSearch::State::NotFound);
  StringBytes tiny("ab");
  RawSearch short_(tiny);
  short_.start("abc", 0, true);
  QCOMPARE(run(short_), std::nullopt);
  short_.start("", 0, true);
  QCOMPARE(short_.state(), RawSearch::State::Idle);
}

void RawSearchTest::sameAsPlainSearch() {
  std::mt19937 random(7);
  // Few distinct bytes so that matches are many, over several blocks.
  std::string hay(static_cast<std::size_t>(RawSearch::kBlock * 2 + 777), '\0');
  for (char &c : hay)
    c = static_cast<char>(random() % 3 == 0 ? 0xe9 : 'a' + random() % 2);
  const StringBytes source(hay);
  RawSearch search(source);
  for (int i = 0; i < 60; ++i) {
    std::string needle;
    for (int n = 1 + static_cast<int>(random() % 14); n > 0; --n)
      needle += static_cast<char>(random() % 3 == 0 ? 0xe9 : 'a' + random() % 2);
    const auto from = static_cast<std::int64_t>(random() % (hay.size() + 1));
    const bool forward = random() % 2 == 0;
    search.start(needle, from, forward);
    QCOMPARE(run(search), plain(hay, needle, from, forward));
  }
}

QTEST_GUILESS_MAIN(RawSearchTest)
#include "raw_search_test.moc"
