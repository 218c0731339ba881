// The incoming area's text store against a plain UTF-16 string as the model:
// every query the view makes (positions, lines, places on a line, ranges) is
// compared with a naive computation over the model, after appends, inserts,
// removals and a change of widths. Tiny chunks make every edit cross and
// split chunks. Widths come from a made-up font in which hardly any two
// kinds of character are equally wide; the table itself is checked too.
// The same edits run on packed text too: blocks of one to three chunks, a
// cache of two thawed blocks (so that nearly every query thaws one and lets
// another go), and everything packed or let go at random moments.
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "incoming/text/text_store.h"
#include "incoming/text/width_table.h"

using tervane::incoming::TextStore;
using tervane::incoming::WidthTable;

namespace {

// The made-up font, in width units.
int fakeWidth(char32_t cp) {
  switch (cp) {
  case ' ':
    return 3; // so tab stops are 24 apart
  case 'i':
  case 'l':
    return 2;
  case 'm':
    return 8;
  case 'W':
    return 9;
  case 0xE9: // é
    return 6;
  case 0x6F22: // 漢
  case 0x5B57: // 字
    return 12;
  case 0x1F600: // an emoji
    return 14;
  default:
    break;
  }
  if (tervane::incoming::isC0Control(cp) || tervane::incoming::isC1Control(cp))
    return 11; // the width of its picture
  if (tervane::incoming::isSurrogate(cp))
    return 10;
  if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9'))
    return 5;
  return 7;
}

// Another, for measuring the same text anew.
int otherWidth(char32_t cp) { return cp == ' ' ? 4 : fakeWidth(cp) * 3 + 1; }

constexpr std::int64_t kFakeTab = 24;

WidthTable fakeTable() { return WidthTable(fakeWidth); }

bool isHigh(char16_t u) { return u >= 0xD800 && u < 0xDC00; }
bool isLow(char16_t u) { return u >= 0xDC00 && u < 0xE000; }

// The model: the same text as one string, and each query computed the slow way.
struct Model {
  std::u16string text;
  int (*widthOf)(char32_t) = fakeWidth;
  std::int64_t tab = kFakeTab;

  int width(char32_t cp) const { return tervane::incoming::isZeroWidth(cp) ? 0 : widthOf(cp); }
  std::int64_t tabStop(std::int64_t x) const { return (x / tab + 1) * tab; }

  bool pairAt(std::size_t i) const {
    return i + 1 < text.size() && isHigh(text[i]) && isLow(text[i + 1]);
  }
  std::int64_t snap(std::int64_t pos) const {
    return pos > 0 && pairAt(static_cast<std::size_t>(pos - 1)) ? pos - 1 : pos;
  }
  std::int64_t snapUp(std::int64_t pos) const { return snap(pos) < pos ? pos + 1 : pos; }
  char32_t codePoint(std::size_t i, std::size_t *units) const {
    if (pairAt(i)) {
      *units = 2;
      return 0x10000 + ((text[i] - 0xD800u) << 10) + (text[i + 1] - 0xDC00u);
    }
    *units = 1;
    return text[i];
  }
  std::int64_t lineCount() const { return std::count(text.begin(), text.end(), u'\n') + 1; }
  std::int64_t lineStart(std::int64_t line) const {
    std::size_t pos = 0;
    for (std::int64_t l = 0; l < line; ++l)
      pos = text.find(u'\n', pos) + 1;
    return static_cast<std::int64_t>(pos);
  }
  std::int64_t lineOf(std::int64_t pos) const {
    return std::count(text.begin(), text.begin() + pos, u'\n');
  }
  // Walks the line of `pos` to pos, returning its x.
  std::int64_t xOf(std::int64_t pos) const {
    std::int64_t col = 0;
    for (std::size_t i = static_cast<std::size_t>(lineStart(lineOf(pos)));
         i < static_cast<std::size_t>(pos);) {
      std::size_t units;
      const char32_t cp = codePoint(i, &units);
      col = cp == '\t' ? tabStop(col) : col + width(cp);
      i += units;
    }
    return col;
  }
  std::int64_t maxLineWidth() const {
    std::int64_t widest = 0;
    for (std::int64_t line = 0; line < lineCount(); ++line) {
      const std::size_t end = text.find(u'\n', static_cast<std::size_t>(lineStart(line)));
      widest =
          std::max(widest, xOf(end == std::u16string::npos ? static_cast<std::int64_t>(text.size())
                                                           : static_cast<std::int64_t>(end)));
    }
    return widest;
  }
  TextStore::Hit hit(std::int64_t line, std::int64_t x) const {
    std::int64_t col = 0;
    std::size_t i = static_cast<std::size_t>(lineStart(line));
    while (i < text.size() && text[i] != u'\n') {
      std::size_t units;
      const char32_t cp = codePoint(i, &units);
      const int w = cp == '\t' ? static_cast<int>(tabStop(col) - col) : width(cp);
      if (x < col + w)
        return {static_cast<std::int64_t>(i), col, w};
      col += w;
      i += units;
    }
    return {static_cast<std::int64_t>(i), col, 0};
  }
};

QString show(const std::u16string &s) { return QString::fromStdU16String(s); }

// Every query at every position (the texts are kept small for that).
void compare(const TextStore &store, const Model &model) {
  const auto size = static_cast<std::int64_t>(model.text.size());
  QCOMPARE(store.size(), size);
  QCOMPARE(show(store.text()), show(model.text));
  QCOMPARE(store.lineCount(), model.lineCount());
  QCOMPARE(store.maxLineWidth(), model.maxLineWidth());
  for (std::int64_t line = 0; line < model.lineCount(); ++line) {
    QCOMPARE(store.lineStart(line), model.lineStart(line));
    const std::int64_t end = line + 1 < model.lineCount() ? model.lineStart(line + 1) - 1 : size;
    QCOMPARE(store.lineEnd(line), end);
    const std::int64_t width = model.xOf(end);
    for (std::int64_t x = 0; x <= width + 1; ++x) {
      const TextStore::Hit got = store.hitX(line, x);
      const TextStore::Hit want = model.hit(line, x);
      QCOMPARE(got.pos, want.pos);
      QCOMPARE(got.x, want.x);
      QCOMPARE(got.width, want.width);
    }
  }
  for (std::int64_t pos = 0; pos <= size; ++pos) {
    const std::int64_t snapped = model.snap(pos);
    QCOMPARE(store.snap(pos), snapped);
    QCOMPARE(store.lineOf(pos), model.lineOf(snapped));
    QCOMPARE(store.xOf(pos), model.xOf(snapped));
    if (snapped < size) {
      std::size_t units;
      const char32_t cp = model.codePoint(static_cast<std::size_t>(snapped), &units);
      QCOMPARE(store.at(pos), cp);
      QCOMPARE(store.nextPosition(pos), snapped + static_cast<std::int64_t>(units));
    }
    if (snapped > 0)
      QCOMPARE(store.previousPosition(pos), model.snap(snapped - 1));
  }
  // Ranges are exact even when they cut a pair in two.
  const std::int64_t fromStep = 1 + size / 16;
  const std::int64_t toStep = 1 + size / 12;
  for (std::int64_t from = 0; from <= size; from += fromStep)
    for (std::int64_t to = from; to <= size; to += toStep)
      QCOMPARE(show(store.text(from, to)),
               show(model.text.substr(static_cast<std::size_t>(from),
                                      static_cast<std::size_t>(to - from))));
  // Read for a scan, a chunk at a time, the bytes are the chunks' own,
  // whatever was packed, thawed or edited since the last scan.
  std::vector<TextStore::ChunkText> scans;
  std::vector<std::string> scanned;
  for (std::size_t k = 0; k < store.chunkCount(); ++k) {
    scans.push_back(store.scanChunk(k));
    scanned.emplace_back(scans.back().bytes);
  }
  for (std::size_t k = 0; k < store.chunkCount(); ++k) {
    const TextStore::ChunkText thawed = store.chunkText(k);
    QCOMPARE(scans[k].start, thawed.start);
    QCOMPARE(scans[k].units, thawed.units);
    QCOMPARE(scanned[k], std::string(thawed.bytes));
  }
}

// Pieces the random edits are made of: every kind of character the store
// treats differently.
const std::u16string kPieces[] = {
    u"a",          u"xyz",    u"\n",   u"\t",   u"\u00e9", u"\u6f22",
    u"\U0001F600", u"\u0301", u"\x01", u"\x7f", u"\u0085", std::u16string(1, char16_t(0xD800)),
    u"line\n",     u"\t\tb",
};

std::u16string randomText(QRandomGenerator &rng, int pieces) {
  std::u16string out;
  for (int i = 0; i < pieces; ++i)
    out += kPieces[rng.bounded(static_cast<int>(std::size(kPieces)))];
  return out;
}

// Random appends (of UTF-16 and of UTF-8), inserts and removals, each
// followed by `between` and a full comparison with the model.
void editAtRandom(TextStore &store, QRandomGenerator &rng, const std::function<void()> &between) {
  Model model;
  // Most faults hide where an edit begins or ends on a chunk's edge, or
  // takes out whole chunks: aim there more often than chance would.
  const auto place = [&](int size) {
    const std::vector<std::int64_t> starts = store.chunkStarts();
    switch (rng.bounded(4)) {
    case 0:
      return 0;
    case 1:
      return size;
    case 2:
      return starts.empty()
                 ? 0
                 : std::min(size,
                            int(starts[static_cast<std::size_t>(rng.bounded(int(starts.size())))]));
    default:
      return int(rng.bounded(size + 1));
    }
  };
  for (int step = 0; step < 160; ++step) {
    const auto size = static_cast<int>(model.text.size());
    const int op = size > 100 ? 2 : rng.bounded(4); // small texts keep compare() quick
    if (op == 0 || size == 0) {
      std::u16string piece = randomText(rng, rng.bounded(1, 6));
      if (rng.bounded(2)) {
        store.append(piece);
      } else {
        // As received, in UTF-8, which has no lone half of a pair to send.
        std::replace(piece.begin(), piece.end(), char16_t(0xD800), char16_t(0xFFFD));
        const QByteArray utf8 = QString::fromStdU16String(piece).toUtf8();
        store.appendUtf8(std::string_view(utf8.constData(), std::size_t(utf8.size())));
      }
      model.text += piece;
    } else if (op == 1 || size < 40) {
      const int pos = place(size);
      const std::u16string piece = randomText(rng, rng.bounded(1, 12));
      store.insert(pos, piece);
      model.text.insert(static_cast<std::size_t>(model.snap(pos)), piece);
    } else {
      int from = place(size);
      int to = rng.bounded(2) ? place(size) : from + rng.bounded(1, 20);
      if (from > to)
        std::swap(from, to);
      to = std::min(size, std::max(to, from + 1));
      store.remove(from, to);
      const std::int64_t a = model.snap(from);
      model.text.erase(static_cast<std::size_t>(a), static_cast<std::size_t>(model.snapUp(to) - a));
    }
    between();
    compare(store, model);
    if (QTest::currentTestFailed())
      QFAIL(qPrintable(QStringLiteral("after step %1").arg(step)));
  }
}

} // namespace

class TextStoreTest : public QObject {
  Q_OBJECT

private slots:
  void emptyStore() {
    TextStore store(fakeTable());
    compare(store, Model{});
    QCOMPARE(store.hitX(0, 5).pos, 0);
  }

  void appendsInPieces_data() {
    QTest::addColumn<int>("chunkBytes");
    QTest::newRow("tiny chunks") << 4;
    QTest::newRow("small chunks") << 7;
    QTest::newRow("default chunks") << int(TextStore::kDefaultChunkBytes);
  }
  void appendsInPieces() {
    QFETCH(int, chunkBytes);
    TextStore store(fakeTable(), static_cast<std::size_t>(chunkBytes));
    Model model;
    for (const std::u16string piece :
         {u"first line\n", u"\tindented\u00e9\n", u"", u"\u6f22\u5b57 and \U0001F600\n",
          u"no break at the end", u" yet\n\n", u"\x1b[0m\x7f"}) {
      store.append(piece);
      model.text += piece;
      compare(store, model);
    }
  }

  void tabsAlignToStopsAcrossChunks() {
    // A line of words narrower than a tab separated by tabs, far longer
    // than a chunk.
    TextStore store(fakeTable(), 5);
    std::u16string line;
    for (int i = 0; i < 40; ++i)
      line += i % 3 ? u"abc\t" : u"\u6f22b\t";
    store.append(line);
    Model model{line};
    QCOMPARE(store.maxLineWidth(), 40 * kFakeTab);
    compare(store, model);
  }

  // Plain ASCII appended fills every chunk exactly, so the chunk boundaries
  // of these edits are known: multiples of 8. Each edit leaves at least two
  // chunks after the one it touches, whose running totals must follow.
  void editsOnChunkBoundaries_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to"); // from == to: an insert
    QTest::newRow("remove the first chunk") << 0 << 8;
    QTest::newRow("remove the first two chunks") << 0 << 16;
    QTest::newRow("remove from the start into a chunk") << 0 << 13;
    QTest::newRow("remove a middle chunk") << 16 << 24;
    QTest::newRow("remove from a boundary into a chunk") << 8 << 21;
    QTest::newRow("remove up to a boundary") << 11 << 24;
    QTest::newRow("remove the last two chunks") << 32 << 48;
    QTest::newRow("insert at the start") << 0 << 0;
    QTest::newRow("insert at a boundary") << 16 << 16;
  }
  void editsOnChunkBoundaries() {
    QFETCH(int, from);
    QFETCH(int, to);
    TextStore store(fakeTable(), 8);
    Model model;
    while (model.text.size() < 48)
      model.text += u"Wim\tab\ncdefghijklm\tn\n";
    model.text.resize(48); // six full chunks
    store.append(model.text);
    QCOMPARE(store.chunkStarts(), (std::vector<std::int64_t>{0, 8, 16, 24, 32, 40}));
    if (from == to) {
      store.insert(from, u"in\tserted\n");
      model.text.insert(static_cast<std::size_t>(from), u"in\tserted\n");
    } else {
      store.remove(from, to);
      model.text.erase(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    }
    compare(store, model);
    store.append(u"more\tafter\n"); // appending builds on the last chunk's totals
    model.text += u"more\tafter\n";
    compare(store, model);
  }

  void randomEdits_data() {
    QTest::addColumn<int>("chunkBytes");
    QTest::addColumn<int>("seed");
    for (const int chunkBytes : {4, 5, 9, 64})
      for (int seed = 1; seed <= 2; ++seed)
        QTest::addRow("%d-byte chunks, seed %d", chunkBytes, seed) << chunkBytes << seed;
  }
  void randomEdits() {
    QFETCH(int, chunkBytes);
    QFETCH(int, seed);
    QRandomGenerator rng(static_cast<quint32>(seed * 1000 + chunkBytes));
    TextStore store(fakeTable(), static_cast<std::size_t>(chunkBytes), TextStore::Cold{0, 2});
    editAtRandom(store, rng, [] {});
    QCOMPARE(store.frozenChunks(), std::size_t{0});
  }

  void randomEditsOnPackedText_data() {
    QTest::addColumn<int>("chunkBytes");
    QTest::addColumn<int>("blockChunks");
    QTest::addColumn<int>("seed");
    for (const int chunkBytes : {4, 5, 9, 64})
      for (int blockChunks = 1; blockChunks <= 3; ++blockChunks)
        QTest::addRow("%d-byte chunks, blocks of %d, seed %d", chunkBytes, blockChunks, 1)
            << chunkBytes << blockChunks << 1;
  }
  void randomEditsOnPackedText() {
    QFETCH(int, chunkBytes);
    QFETCH(int, blockChunks);
    QFETCH(int, seed);
    QRandomGenerator rng(static_cast<quint32>(seed * 1000 + chunkBytes * 10 + blockChunks));
    TextStore store(fakeTable(), static_cast<std::size_t>(chunkBytes),
                    TextStore::Cold{static_cast<std::size_t>(blockChunks), 2});
    std::size_t mostFrozen = 0;
    editAtRandom(store, rng, [&] {
      switch (rng.bounded(4)) {
      case 0:
        store.freezeAll();
        break;
      case 1:
        store.dropThawed();
        break;
      default:
        break;
      }
      mostFrozen = std::max(mostFrozen, store.frozenChunks());
      QVERIFY(store.thawedBlocks() <= 2);
    });
    QVERIFY(mostFrozen > 0);
  }

  // Appending packs what is behind the growing chunk, a font change measures
  // packed text anew, and an edit in the middle leaves the text packed.
  void packsWhatAppendingLeavesBehind() {
    TextStore store(fakeTable(), 8, TextStore::Cold{2, 2});
    Model model;
    for (int i = 0; i < 30; ++i) {
      const std::u16string line =
          u"line \u6f22" + std::u16string(std::size_t(i % 4), u'\t') + u"W\n";
      store.append(line);
      model.text += line;
    }
    const std::size_t chunks = store.chunkStarts().size();
    QVERIFY(store.frozenChunks() >= chunks - 2);
    store.dropThawed();
    store.setWidths(WidthTable(otherWidth));
    model.widthOf = otherWidth;
    model.tab = 8 * 4;
    compare(store, model);
    store.freezeAll();
    store.dropThawed();
    store.insert(100, u"in\tserted\n");
    model.text.insert(static_cast<std::size_t>(model.snap(100)), u"in\tserted\n");
    store.remove(40, 47);
    model.text.erase(static_cast<std::size_t>(model.snap(40)),
                     static_cast<std::size_t>(model.snapUp(47) - model.snap(40)));
    QVERIFY(store.frozenChunks() >= store.chunkStarts().size() - 1);
    compare(store, model);
    QVERIFY(store.thawedBlocks() <= 2);
  }

  void removingEverythingLeavesAnEmptyStore() {
    TextStore store(fakeTable(), 6);
    store.append(u"one\ntwo\n\U0001F600three");
    store.remove(0, store.size());
    compare(store, Model{});
    store.insert(0, u"again\n");
    compare(store, Model{u"again\n"});
  }

  void wideLineShrinksWhenEdited() {
    TextStore store(fakeTable(), 8);
    store.append(u"short\na much longer line\nmid\n");
    QCOMPARE(store.maxLineWidth(), 78); // 14 letters of 5, m 8, two l and an i of 2, 3 spaces of 3
    store.remove(store.lineStart(1) + 6, store.lineStart(1) + 18);
    QCOMPARE(store.maxLineWidth(), 31); // "a much", wider than "short" (25)
  }

  void measuresAnewWithOtherWidths_data() {
    QTest::addColumn<int>("chunkBytes");
    QTest::newRow("tiny chunks") << 4;
    QTest::newRow("default chunks") << int(TextStore::kDefaultChunkBytes);
  }
  void measuresAnewWithOtherWidths() {
    QFETCH(int, chunkBytes);
    TextStore store(fakeTable(), static_cast<std::size_t>(chunkBytes));
    QRandomGenerator rng(7);
    Model model{randomText(rng, 60)};
    store.append(model.text);
    store.insert(5, u"Wim\t\u6f22");
    model.text.insert(static_cast<std::size_t>(model.snap(5)), u"Wim\t\u6f22");
    store.setWidths(WidthTable(otherWidth));
    model.widthOf = otherWidth;
    model.tab = 8 * 4;
    compare(store, model);
    store.append(u"\tend\n");
    model.text += u"\tend\n";
    compare(store, model);
  }

  void remeasuresAPartAtATime() {
    // Packed chunks, and edits between the parts that land before, in and
    // after what was measured already: until the last part everything reads
    // the widths in use, and after it the new ones, as if measured at once.
    TextStore store(fakeTable(), 8, TextStore::Cold{2, 2});
    QRandomGenerator rng(11);
    Model model{randomText(rng, 80)};
    store.append(model.text);
    store.beginWidths(WidthTable(otherWidth));
    QVERIFY(store.pendingWidths());
    int parts = 0;
    while (!store.remeasure(16)) {
      ++parts;
      compare(store, model);
      const auto size = static_cast<int>(model.text.size());
      const int pos = rng.bounded(size + 1);
      // Edits anywhere for a while, then only appends, so that it ends.
      switch (parts < 12 ? parts % 3 : 0) {
      case 0: {
        const std::u16string piece = randomText(rng, 2);
        store.append(piece);
        model.text += piece;
        break;
      }
      case 1: {
        const std::u16string piece = randomText(rng, 3);
        store.insert(pos, piece);
        model.text.insert(static_cast<std::size_t>(model.snap(pos)), piece);
        break;
      }
      default: {
        const int to = std::min(size, pos + 5);
        store.remove(pos, to);
        const std::int64_t a = model.snap(pos);
        model.text.erase(static_cast<std::size_t>(a),
                         static_cast<std::size_t>(model.snapUp(to) - a));
      }
      }
      if (QTest::currentTestFailed())
        QFAIL(qPrintable(QStringLiteral("after part %1").arg(parts)));
    }
    QVERIFY(!store.pendingWidths());
    model.widthOf = otherWidth;
    model.tab = 8 * 4;
    compare(store, model);
    QVERIFY2(parts > 3, "measured in parts"); // about 16 bytes each

    // A setWidths meanwhile wins, and what was begun is dropped.
    store.beginWidths(fakeTable());
    QVERIFY(!store.remeasure(16));
    store.setWidths(WidthTable(otherWidth));
    QVERIFY(!store.pendingWidths());
    QVERIFY(store.remeasure(16));
    compare(store, model);
  }

  void tableWidths_data() {
    QTest::addColumn<uint>("codePoint");
    QTest::addColumn<int>("width");
    QTest::newRow("ASCII") << uint('a') << 5;
    QTest::newRow("wide ASCII") << uint('W') << 9;
    QTest::newRow("Latin-1 letter") << 0xE9u << 6;
    QTest::newRow("C0 control") << 0x01u << 11;
    QTest::newRow("C1 control") << 0x85u << 11;
    QTest::newRow("soft hyphen") << 0xADu << 0;
    QTest::newRow("combining acute") << 0x301u << 0;
    QTest::newRow("zero width joiner") << 0x200Du << 0;
    QTest::newRow("Hangul medial vowel") << 0x1161u << 0;
    QTest::newRow("CJK ideograph") << 0x6F22u << 12;
    QTest::newRow("emoji") << 0x1F600u << 14;
    QTest::newRow("other, beyond Latin-1") << 0x3B1u << 7;
    QTest::newRow("lone surrogate") << 0xD800u << 10;
  }
  void tableWidths() {
    QFETCH(uint, codePoint);
    QFETCH(int, width);
    int calls = 0;
    const WidthTable table([&calls](char32_t cp) {
      ++calls;
      return fakeWidth(cp);
    });
    const int built = calls; // Latin-1 is measured up front
    const auto cp = static_cast<char32_t>(codePoint);
    QCOMPARE(table.width(cp), width);
    QCOMPARE(table.width(cp), width);
    QVERIFY(calls - built <= (cp < 256 ? 0 : 1)); // the rest once, on first use
  }

  void tabStopsAreEightSpacesApart() {
    const WidthTable table = fakeTable();
    QCOMPARE(table.tabStop(0), kFakeTab);
    QCOMPARE(table.tabStop(0), 24);
    QCOMPARE(table.tabStop(23), 24);
    QCOMPARE(table.tabStop(24), 48);
    // A font with no width for a space still moves a tab on.
    const WidthTable flat([](char32_t) { return 0; });
    QCOMPARE(flat.tabStop(5), 6);
  }

  // UTF-8 goes in as it is; what is not UTF-8 becomes U+FFFD, one for each
  // byte that starts no character, so the store's bytes stay well formed.
  void appendsUtf8AsItIs_data() {
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ASCII") << QByteArray("line\r\n\tx") << QStringLiteral("line\r\n\tx");
    // The last line, the widest, has no break: its width is carried on.
    QTest::newRow("ASCII lines longer than a word, tabs in the widest")
        << QByteArray("first\n\x7f controls\x01\na plain line\nwith\ta tab\tin it, the widest")
        << QStringLiteral("first\n\x7f controls\x01\na plain line\nwith\ta tab\tin it, the widest");
    QTest::newRow("ASCII lines longer than a word, the widest plain")
        << QByteArray("first\nwith\ta tab\nixixixixixixixixixixixixixixixixixixixix, the widest")
        << QStringLiteral(
               "first\nwith\ta tab\nixixixixixixixixixixixixixixixixixixixix, the widest");
    QTest::newRow("two to four bytes")
        << QByteArray("\xc3\xa9\xe6\xbc\xa2\xf0\x9f\x98\x80!")
        << QString::fromUtf8("\xc3\xa9\xe6\xbc\xa2\xf0\x9f\x98\x80!");
    QTest::newRow("lone continuation") << QByteArray("a\x80"
                                                     "b")
                                       << QStringLiteral("a\ufffdb");
    QTest::newRow("cut short") << QByteArray("a\xe6\xbc") << QStringLiteral("a\ufffd\ufffd");
    QTest::newRow("overlong") << QByteArray("\xc0\xafz") << QStringLiteral("\ufffd\ufffdz");
    QTest::newRow("encoded surrogate")
        << QByteArray("\xed\xa0\x80") << QStringLiteral("\ufffd\ufffd\ufffd");
    QTest::newRow("beyond U+10FFFF")
        << QByteArray("\xf4\x90\x80\x80") << QStringLiteral("\ufffd\ufffd\ufffd\ufffd");
  }
  void appendsUtf8AsItIs() {
    QFETCH(QByteArray, utf8);
    QFETCH(QString, shown);
    for (const int chunkBytes : {4, 5, 64}) {
      TextStore store(fakeTable(), static_cast<std::size_t>(chunkBytes), TextStore::Cold{1, 2});
      Model model{u"\u6f22\n"};
      store.append(model.text);
      // Twice, so the second lands in a chunk the first filled.
      for (int i = 0; i < 2; ++i) {
        store.appendUtf8(std::string_view(utf8.constData(), std::size_t(utf8.size())));
        model.text += shown.toStdU16String();
      }
      compare(store, model);
      std::u16string decoded(std::size_t(utf8.size()), u'\0');
      decoded.resize(TextStore::decodeUtf8(
          std::string_view(utf8.constData(), std::size_t(utf8.size())), decoded.data()));
      QCOMPARE(show(decoded), shown);
    }
  }

  void holdsPlainTextInAboutOneBytePerCharacter() {
    TextStore store(fakeTable());
    const std::u16string line = std::u16string(49, u'x') + u"\n";
    for (int i = 0; i < 20000; ++i) // 1 MB
      store.append(line);
    QCOMPARE(store.lineCount(), 20001);
    const double perChar = double(store.memoryUsed()) / double(store.size());
    QVERIFY2(perChar < 1.2, qPrintable(QString::number(perChar)));
  }
};

QTEST_GUILESS_MAIN(TextStoreTest)
#include "text_store_test.moc"
