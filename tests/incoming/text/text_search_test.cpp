// Finding text in the store: matches across chunk edges and inside packed
// chunks, a colour code inside a word, next and previous round the ends,
// a search that a new query takes over, and, over texts of every kind of
// character cut into chunks of every small size, every answer the same as
// a plain search of the whole text gives.
#include <QtTest>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "incoming/text/document.h"
#include "incoming/text/text_search.h"

using tervane::incoming::Document;
using tervane::incoming::TextSearch;
using tervane::incoming::TextStore;
using tervane::incoming::WidthTable;

namespace {

WidthTable widths() {
  return WidthTable([](char32_t) { return 7; });
}

struct Found {
  std::int64_t start;
  std::int64_t end;
  bool wrapped;
};

// Runs the search to its end, in steps as short as they come.
std::optional<Found> run(TextSearch &search, int *steps = nullptr) {
  int n = 0;
  while (search.step(std::chrono::microseconds(0)) == TextSearch::State::Running)
    ++n;
  if (steps)
    *steps = n;
  if (search.state() != TextSearch::State::Found)
    return std::nullopt;
  return Found{search.matchStart(), search.matchEnd(), search.wrapped()};
}

std::optional<Found> find(const TextStore &store, std::u16string_view query, bool matchCase,
                          std::int64_t from, bool forward) {
  TextSearch search(store);
  search.start(query, matchCase, from, forward);
  return run(search);
}

// The answer a plain search of the whole text gives: code points folded
// one by one, positions in UTF-16 units.
std::optional<Found> reference(const std::u16string &text, std::u16string_view query,
                               bool matchCase, std::int64_t from, bool forward) {
  const QList<uint> hay = QString::fromStdU16String(text).toUcs4();
  const QList<uint> needle =
      QString::fromUtf16(query.data(), static_cast<qsizetype>(query.size())).toUcs4();
  std::vector<std::int64_t> unitAt{0}; // units before code point i
  for (const uint cp : hay)
    unitAt.push_back(unitAt.back() + (cp > 0xFFFF ? 2 : 1));
  const auto same = [&](uint a, uint b) {
    return matchCase ? a == b
                     : QChar::toCaseFolded(char32_t(a)) == QChar::toCaseFolded(char32_t(b));
  };
  std::vector<qsizetype> starts;
  for (qsizetype i = 0; i + needle.size() <= hay.size(); ++i) {
    qsizetype j = 0;
    while (j < needle.size() && same(hay[i + j], needle[j]))
      ++j;
    if (j == needle.size())
      starts.push_back(i);
  }
  if (starts.empty())
    return std::nullopt;
  const auto at = [&](qsizetype i, bool wrapped) {
    return Found{unitAt[std::size_t(i)], unitAt[std::size_t(i + needle.size())], wrapped};
  };
  if (forward) {
    for (const qsizetype i : starts)
      if (unitAt[std::size_t(i)] >= from)
        return at(i, false);
    return at(starts.front(), true);
  }
  for (auto it = starts.rbegin(); it != starts.rend(); ++it)
    if (unitAt[std::size_t(*it)] < from)
      return at(*it, false);
  return at(starts.back(), true);
}

QString describe(const std::optional<Found> &f) {
  return f ? QStringLiteral("[%1, %2)%3")
                 .arg(f->start)
                 .arg(f->end)
                 .arg(f->wrapped ? " wrapped" : "")
           : QStringLiteral("none");
}

} // namespace

class TextSearchTest : public QObject {
  Q_OBJECT

private slots:
  void findsAcrossEdgesAndPackedChunks_data();
  void findsAcrossEdgesAndPackedChunks();
  void agreesWithPlainSearch();
  void placesInsideALongPackedChunk();
  void nextAndPreviousWrap();
  void hiddenColourCodeInsideAWord();
  void newQueryTakesOver();
  void matchesInARange();
};

void TextSearchTest::findsAcrossEdgesAndPackedChunks_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("query");
  QTest::addColumn<bool>("matchCase");
  QTest::addColumn<qsizetype>("start"); // -1: none
  // Chunks of 8 bytes: "0123456" fills most of one, the word runs on.
  QTest::newRow("across an edge") << "0123456ERROR89"
                                  << "error" << false << qsizetype(7);
  QTest::newRow("across three chunks") << "0123456the board stopped here"
                                       << "board stopped" << false << qsizetype(11);
  QTest::newRow("match case") << "error Error"
                              << "Error" << true << qsizetype(6);
  QTest::newRow("match case, none") << "error ERROR"
                                    << "Error" << true << qsizetype(-1);
  QTest::newRow("folded, not ASCII")
      << QString::fromUtf8("abcdefÉCOLE Straße") << "école" << false << qsizetype(6);
  QTest::newRow("folded, Greek across an edge")
      << QString::fromUtf8("xxxxxΣΊΣΥΦΟΣ") << QString::fromUtf8("σίσυφοσ") << false << qsizetype(5);
  QTest::newRow("after a pair") << QString::fromUtf8("😀😀😀abc") << "ABC" << false << qsizetype(6);
  QTest::newRow("a pair in the query")
      << QString::fromUtf8("ab😀cd😀e") << QString::fromUtf8("d😀") << true << qsizetype(5);
  QTest::newRow("over a line break") << "one\ntwo\nthree"
                                     << "two\nthr" << false << qsizetype(4);
  QTest::newRow("none") << "nothing here"
                        << "missing" << false << qsizetype(-1);
}

void TextSearchTest::findsAcrossEdgesAndPackedChunks() {
  QFETCH(QString, text);
  QFETCH(QString, query);
  QFETCH(bool, matchCase);
  QFETCH(qsizetype, start);
  for (const bool packed : {false, true}) {
    TextStore store(widths(), 8, TextStore::Cold{2, 2});
    store.append(text.toStdU16String());
    if (packed) {
      store.freezeAll();
      store.dropThawed();
      QVERIFY(store.frozenChunks() > 0);
    }
    const std::optional<Found> got = find(store, query.toStdU16String(), matchCase, 0, true);
    QCOMPARE(got ? got->start : -1, start);
    if (got)
      QCOMPARE(got->end, start + query.size());
  }
}

void TextSearchTest::agreesWithPlainSearch() {
  // Letters of both cases, characters of two, three and four bytes, line
  // breaks; queries cut from the text itself, so most are found.
  const std::u16string pieces[] = {u"a", u"B", u"b", u"\n", u"é", u"É", u"€", u"😀", u"ab", u"x"};
  std::mt19937 rng(19);
  // Chunks longer than 64 bytes are counted a stretch of them at a time
  // where a place inside a packed chunk is looked for.
  for (const std::size_t chunk : {std::size_t{4}, std::size_t{5}, std::size_t{7}, std::size_t{16},
                                  std::size_t{100}, std::size_t{250}}) {
    for (int round = 0; round < 6; ++round) {
      std::u16string text;
      for (int i = 0; i < 400; ++i)
        text += pieces[rng() % std::size(pieces)];
      TextStore store(widths(), chunk, TextStore::Cold{2, 2});
      store.append(text);
      if (round % 2)
        store.freezeAll();
      for (int q = 0; q < 12; ++q) {
        const std::int64_t at = store.snap(std::int64_t(rng() % text.size()));
        const std::int64_t length = 1 + std::int64_t(rng() % 6);
        std::u16string query =
            store.text(at, store.snap(std::min<std::int64_t>(at + length, store.size())));
        if (query.empty())
          continue;
        if (rng() % 3 == 0)
          query = QString::fromStdU16String(query).toUpper().toStdU16String();
        const bool matchCase = rng() % 4 == 0;
        const std::int64_t from = store.snap(std::int64_t(rng() % (text.size() + 1)));
        for (const bool forward : {true, false}) {
          const auto got = find(store, query, matchCase, from, forward);
          const auto want = reference(text, query, matchCase, from, forward);
          if (describe(got) != describe(want))
            QFAIL(qPrintable(QStringLiteral("chunks of %1, \"%2\" from %3 %4: %5, not %6")
                                 .arg(chunk)
                                 .arg(QString::fromStdU16String(query))
                                 .arg(from)
                                 .arg(forward ? "forward" : "backward")
                                 .arg(describe(got), describe(want))));
        }
      }
    }
  }
}

void TextSearchTest::placesInsideALongPackedChunk() {
  // A search starting inside a packed chunk counts its way to the place in
  // stretches of 64 bytes, then a character at a time: characters of two,
  // three and four bytes are put across every stretch edge, and the search
  // started from every place.
  for (int lead = 56; lead <= 66; ++lead) {
    std::u16string text(std::size_t(lead), u'a');
    for (int i = 0; i < 8; ++i)
      text += u"€x😀yéz€€y";
    TextStore store(widths(), 100, TextStore::Cold{2, 2});
    store.append(text);
    store.append(u"\n");
    store.freezeAll();
    store.dropThawed();
    QVERIFY(store.frozenChunks() > 0);
    text += u"\n";
    for (std::int64_t from = 0; from <= store.size(); from = store.nextPosition(from)) {
      for (const std::u16string_view query : {u"y", u"z", u"é"}) {
        for (const bool forward : {true, false}) {
          const auto got = find(store, query, true, from, forward);
          const auto want = reference(text, query, true, from, forward);
          if (describe(got) != describe(want))
            QFAIL(qPrintable(QStringLiteral("%1 a's, from %2 %3: %4, not %5")
                                 .arg(lead)
                                 .arg(from)
                                 .arg(forward ? "forward" : "backward")
                                 .arg(describe(got), describe(want))));
        }
      }
      if (from == store.size())
        break;
    }
  }
}

void TextSearchTest::nextAndPreviousWrap() {
  TextStore store(widths(), 8);
  store.append(u"ERR one\nerr two\nErr three");
  struct Case {
    std::int64_t from;
    bool forward;
    std::int64_t start;
    bool wrapped;
  };
  const Case cases[] = {
      {0, true, 0, false},  {1, true, 8, false},    {9, true, 16, false},
      {17, true, 0, true},  {16, false, 8, false},  {8, false, 0, false},
      {0, false, 16, true}, {25, false, 16, false}, {25, true, 0, true},
  };
  for (const Case &c : cases) {
    const auto got = find(store, u"err", false, c.from, c.forward);
    QVERIFY(got);
    QCOMPARE(got->start, c.start);
    QCOMPARE(got->wrapped, c.wrapped);
  }
  // The only match, found again round the end from just after it.
  const auto only = find(store, u"three", false, 21, true);
  QVERIFY(only && only->start == 20 && only->wrapped);
}

void TextSearchTest::hiddenColourCodeInsideAWord() {
  Document document(widths(), 8);
  document.receiveUtf8("boot: ERR\x1b[1;31mOR at 0x1f\n");
  const auto hidden = find(document.store(), u"error", false, 0, true);
  QVERIFY(hidden);
  QCOMPARE(hidden->start, 6);
  QCOMPARE(hidden->end, 11);
  std::int64_t none[1] = {0};
  document.setShowColourCodes(true, none);
  QVERIFY(!find(document.store(), u"error", false, 0, true));
  const auto code = find(document.store(), u"[1;31m", true, 0, true);
  QVERIFY(code && code->start == 10);
}

void TextSearchTest::newQueryTakesOver() {
  TextStore store(widths(), 1024);
  std::string line = "an ordinary line of output\n";
  store.appendUtf8("first marker\n");
  for (int i = 0; i < 4000; ++i)
    store.appendUtf8(line);
  store.appendUtf8("last marker\n");
  store.freezeAll();
  store.dropThawed();
  TextSearch search(store);
  search.start(u"no such text", false, 0, true);
  // One chunk a step: it is far from done after a few.
  for (int i = 0; i < 5; ++i)
    QCOMPARE(search.step(std::chrono::microseconds(0)), TextSearch::State::Running);
  const double part = search.progress();
  QVERIFY(part > 0 && part < 0.1);
  // The user types on: the new query starts over from where it is asked.
  search.start(u"LAST MARKER", false, 0, true);
  QCOMPARE(search.progress(), 0.0);
  int steps = 0;
  const auto got = run(search, &steps);
  QVERIFY(got);
  QCOMPARE(got->start, store.size() - 12);
  QVERIFY(steps > 50); // it went in slices
  search.start(u"no such text", false, 0, true);
  QVERIFY(!run(search));
  QCOMPARE(search.state(), TextSearch::State::NotFound);
  QCOMPARE(search.progress(), 1.0);
}

void TextSearchTest::matchesInARange() {
  TextStore store(widths(), 8, TextStore::Cold{2, 2});
  store.append(u"ab AB ab\nxAbab");
  store.freezeAll();
  TextSearch search(store);
  search.start(u"ab", false, 0, true);
  using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
  QCOMPARE(search.matchesIn(0, store.size()), (Ranges{{0, 2}, {3, 5}, {6, 8}, {10, 12}, {12, 14}}));
  // Those beginning in the range, one running out of it included.
  QCOMPARE(search.matchesIn(4, 11), (Ranges{{6, 8}, {10, 12}}));
  QCOMPARE(search.matchesIn(7, 10), Ranges{});
}

QTEST_GUILESS_MAIN(TextSearchTest)
#include "text_search_test.moc"
