// The incoming area's text store against a plain UTF-16 string as the model:
// every query the view makes (positions, lines, display columns, ranges) is
// compared with a naive computation over the model, after appends, inserts
// and removals. Tiny chunks make every edit cross and split chunks.
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <string>

#include "window/cell_width.h"
#include "window/text_store.h"

using tervane::window::cellWidth;
using tervane::window::tabStop;
using tervane::window::TextStore;

namespace {

// Both surrogate ranges are half-open: 0xDC00 is the first low half and no longer a high one, so a
// unit is never both.
bool isHigh(char16_t u) { return u >= 0xD800 && u < 0xDC00; }
bool isLow(char16_t u) { return u >= 0xDC00 && u < 0xE000; }

// The model: the same text as one string, and each query computed the slow way.
struct Model {
  // Positions all through the model are indexes of UTF-16 units here, so a character beyond U+FFFF
  // takes two of them.
  std::u16string text;

  // The bound comes first, so a high half that ends the text counts as a lone unit and nothing
  // past the end is read.
  bool pairAt(std::size_t i) const {
    return i + 1 < text.size() && isHigh(text[i]) && isLow(text[i + 1]);
  }
  // A position between the halves of a pair moves back to its start, and any other stays. In "a"
  // followed by U+1F600, 2 becomes 1 while 1 and 3 are kept.
  std::int64_t snap(std::int64_t pos) const {
    return pos > 0 && pairAt(static_cast<std::size_t>(pos - 1)) ? pos - 1 : pos;
  }
  // The counterpart for the end of a range: inside a pair it moves past the low half, so 2 in the
  // same text becomes 3.
  std::int64_t snapUp(std::int64_t pos) const { return snap(pos) < pos ? pos + 1 : pos; }
  char32_t codePoint(std::size_t i, std::size_t *units) const {
    if (pairAt(i)) {
      *units = 2;
      // Ten bits come from each half: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      return 0x10000 + ((text[i] - 0xD800u) << 10) + (text[i + 1] - 0xDC00u);
    }
    *units = 1;
    // A lone surrogate comes back as its own value and takes one unit, so a walk always moves on.
    return text[i];
  }
  // An empty text has one line, and a break at the very end opens one more, empty line.
  std::int64_t lineCount() const { return std::count(text.begin(), text.end(), u'\n') + 1; }
  // The line must be below lineCount(): each step needs a further break to find.
  std::int64_t lineStart(std::int64_t line) const {
    std::size_t pos = 0;
    for (std::int64_t l = 0; l < line; ++l)
      pos = text.find(u'\n', pos) + 1;
    return static_cast<std::int64_t>(pos);
  }
  // Only breaks before pos count, so a break belongs to the line it ends. pos itself must lie
  // within the text.
  std::int64_t lineOf(std::int64_t pos) const {
    return std::count(text.begin(), text.begin() + pos, u'\n');
  }
  // Walks the line of `pos` to pos, returning its column.
  std::int64_t columnOf(std::int64_t pos) const {
    std::int64_t col = 0;
    for (std::size_t i = static_cast<std::size_t>(lineStart(lineOf(pos)));
         i < static_cast<std::size_t>(pos);) {
      std::size_t units;
      const char32_t cp = codePoint(i, &units);
      // A tab's width depends on the column it starts at, so a column can only be found by walking
      // from the start of the line. A pos inside a pair would be stepped over, which is why
      // callers pass snapped positions or line ends.
      col = cp == '\t' ? tabStop(col) : col + cellWidth(cp);
      i += units;
    }
    return col;
  }
  std::int64_t maxLineWidth() const {
    std::int64_t widest = 0;
    for (std::int64_t line = 0; line < lineCount(); ++line) {
      // The last line has no break to find, so its width is taken at the end of the text.
      const std::size_t end = text.find(u'\n', static_cast<std::size_t>(lineStart(line)));
      widest = std::max(widest, columnOf(end == std::u16string::npos
                                             ? static_cast<std::int64_t>(text.size())
                                             : static_cast<std::int64_t>(end)));
    }
    return widest;
  }
  TextStore::Hit hit(std::int64_t line, std::int64_t column) const {
    std::int64_t col = 0;
    std::size_t i = static_cast<std::size_t>(lineStart(line));
    while (i < text.size() && text[i] != u'\n') {
      std::size_t units;
      const char32_t cp = codePoint(i, &units);
      const int w = cp == '\t' ? static_cast<int>(tabStop(col) - col) : cellWidth(cp);
      // Finds the character whose cells cover the column. With U+6F22 then "b", columns 0 and 1
      // both give position 0 with width 2, and column 2 gives position 1. A combining mark has no
      // cells, so it is passed over.
      if (column < col + w)
        return {static_cast<std::int64_t>(i), col, w};
      col += w;
      i += units;
    }
    // At or past the end of the line the hit is the line's end, with width 0.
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
    // A line's end leaves out its break; the last line ends with the text.
    const std::int64_t end = line + 1 < model.lineCount() ? model.lineStart(line + 1) - 1 : size;
    QCOMPARE(store.lineEnd(line), end);
    const std::int64_t width = model.columnOf(end);
    // Going to width + 1 asks for the column just after the text and one beyond it as well.
    for (std::int64_t column = 0; column <= width + 1; ++column) {
      const TextStore::Hit got = store.hitColumn(line, column);
      const TextStore::Hit want = model.hit(line, column);
      QCOMPARE(got.pos, want.pos);
      QCOMPARE(got.column, want.column);
      QCOMPARE(got.width, want.width);
    }
  }
  for (std::int64_t pos = 0; pos <= size; ++pos) {
    // The store is given the raw position and the model the snapped one, so a position inside a
    // pair has to answer as the pair's start does.
    const std::int64_t snapped = model.snap(pos);
    QCOMPARE(store.snap(pos), snapped);
    QCOMPARE(store.lineOf(pos), model.lineOf(snapped));
    QCOMPARE(store.columnOf(pos), model.columnOf(snapped));
    if (snapped < size) {
      std::size_t units;
      const char32_t cp = model.codePoint(static_cast<std::size_t>(snapped), &units);
      QCOMPARE(store.at(pos), cp);
      QCOMPARE(store.nextPosition(pos), snapped + static_cast<std::int64_t>(units));
    }
    // The unit before may be a low half, so the expected position is snapped again to land on the
    // start of that pair.
    if (snapped > 0)
      QCOMPARE(store.previousPosition(pos), model.snap(snapped - 1));
  }
  // Ranges are exact even when they cut a pair in two.
  const std::int64_t fromStep = 1 + size / 16;
  // The added 1 keeps the steps above zero for short texts. For 160 units they are 11 and 14,
  // which limits the number of ranges as the text grows.
  const std::int64_t toStep = 1 + size / 12;
  for (std::int64_t from = 0; from <= size; from += fromStep)
    for (std::int64_t to = from; to <= size; to += toStep)
      QCOMPARE(show(store.text(from, to)),
               show(model.text.substr(static_cast<std::size_t>(from),
                                      static_cast<std::size_t>(to - from))));
}

// Pieces the random edits are made of: every kind of character the store
// treats differently.
const std::u16string kPieces[] = {
    u"a",          u"xyz",    u"\n",   u"\t",   u"\u00e9", u"\u6f22",
    u"\U0001F600", u"\u0301", u"\x01", u"\x7f", u"\u0085", std::u16string(1, char16_t(0xD800)),
    u"line\n",     u"\t\tb",
};

// No piece begins with a low half, so joining pieces never turns the lone 0xD800 into a pair.
std::u16string randomText(QRandomGenerator &rng, int pieces) {
  std::u16string out;
  for (int i = 0; i < pieces; ++i)
    out += kPieces[rng.bounded(static_cast<int>(std::size(kPieces)))];
  return out;
}

} // namespace

class TextStoreTest : public QObject {
  Q_OBJECT

private slots:
  void emptyStore() {
    TextStore store;
    compare(store, Model{});
    QCOMPARE(store.hitColumn(0, 5).pos, 0);
  }

  void appendsInPieces_data() {
    QTest::addColumn<int>("chunkBytes");
    QTest::newRow("tiny chunks") << 4;
    QTest::newRow("small chunks") << 7;
    QTest::newRow("default chunks") << int(TextStore::kDefaultChunkBytes);
  }
  void appendsInPieces() {
    QFETCH(int, chunkBytes);
    TextStore store(static_cast<std::size_t>(chunkBytes));
    Model model;
    // The pieces include an empty one and one that continues a line left open by the piece before,
    // and the whole store is checked after each.
    for (const std::u16string piece :
         {u"first line\n", u"\tindented\u00e9\n", u"", u"\u6f22\u5b57 and \U0001F600\n",
          u"no break at the end", u" yet\n\n", u"\x1b[0m\x7f"}) {
      store.append(piece);
      model.text += piece;
      compare(store, model);
    }
  }

  void tabsAlignToStopsAcrossChunks() {
    // A line of 3-cell words separated by tabs, far longer than a chunk.
    TextStore store(5);
    std::u16string line;
    for (int i = 0; i < 40; ++i)
      line += i % 3 ? u"abc\t" : u"\u6f22b\t";
    store.append(line);
    Model model{line};
    // Each word fills 3 cells, U+6F22 counting for two, and its tab runs on to the next multiple
    // of 8, so 40 words end at column 320.
    QCOMPARE(store.maxLineWidth(), 40 * 8);
    compare(store, model);
  }

  void randomEdits_data() {
    QTest::addColumn<int>("chunkBytes");
    QTest::addColumn<int>("seed");
    QTest::newRow("4-byte chunks") << 4 << 1;
    QTest::newRow("5-byte chunks") << 5 << 2;
    QTest::newRow("9-byte chunks") << 9 << 3;
    QTest::newRow("64-byte chunks") << 64 << 4;
  }
  void randomEdits() {
    QFETCH(int, chunkBytes);
    QFETCH(int, seed);
    // The seed is fixed by the row, so a failing run repeats with the same edits.
    QRandomGenerator rng(static_cast<quint32>(seed));
    TextStore store(static_cast<std::size_t>(chunkBytes));
    Model model;
    for (int step = 0; step < 150; ++step) {
      const auto size = static_cast<int>(model.text.size());
      const int op = rng.bounded(4);
      // An empty text can only be appended to, and below 40 units nothing is removed, so the text
      // has room to grow first.
      if (op == 0 || size == 0) {
        const std::u16string piece = randomText(rng, rng.bounded(1, 6));
        store.append(piece);
        model.text += piece;
      } else if (op == 1 || size < 40) {
        const int pos = rng.bounded(size + 1);
        const std::u16string piece = randomText(rng, rng.bounded(1, 12));
        store.insert(pos, piece);
        // An insert aimed between two halves is expected before the pair, leaving it whole.
        model.text.insert(static_cast<std::size_t>(model.snap(pos)), piece);
      } else {
        const int from = rng.bounded(size);
        const int to = std::min(size, from + rng.bounded(1, 20));
        store.remove(from, to);
        // A removal is expected to widen to whole pairs at both ends: taking 2 to 3 out of "a",
        // U+1F600, "b" removes units 1 and 2 and leaves "ab".
        const std::int64_t a = model.snap(from);
        model.text.erase(static_cast<std::size_t>(a),
                         static_cast<std::size_t>(model.snapUp(to) - a));
      }
      compare(store, model);
    }
  }

  void removingEverythingLeavesAnEmptyStore() {
    TextStore store(6);
    store.append(u"one\ntwo\n\U0001F600three");
    store.remove(0, store.size());
    compare(store, Model{});
    // The emptied store has to take new text like a fresh one.
    store.insert(0, u"again\n");
    compare(store, Model{u"again\n"});
  }

  void wideLineShrinksWhenEdited() {
    TextStore store(8);
    store.append(u"short\na much longer line\nmid\n");
    QCOMPARE(store.maxLineWidth(), 18);
    // Cuts the widest line to "a much", 6 cells against 5 for "short", so the maximum has to fall
    // as well as rise.
    store.remove(store.lineStart(1) + 6, store.lineStart(1) + 18);
    QCOMPARE(store.maxLineWidth(), 6);
  }

  void cellWidths_data() {
    QTest::addColumn<uint>("codePoint");
    QTest::addColumn<int>("cells");
    QTest::newRow("ASCII") << uint('a') << 1;
    QTest::newRow("Latin-1 letter") << 0xE9u << 1;
    QTest::newRow("C0 control as ^A") << 0x01u << 2;
    QTest::newRow("DEL as ^?") << 0x7Fu << 2;
    QTest::newRow("C1 control as hex") << 0x85u << 2;
    QTest::newRow("combining acute") << 0x301u << 0;
    QTest::newRow("zero width joiner") << 0x200Du << 0;
    QTest::newRow("CJK ideograph") << 0x6F22u << 2;
    QTest::newRow("Hangul syllable") << 0xD55Cu << 2;
    QTest::newRow("fullwidth A") << 0xFF21u << 2;
    QTest::newRow("emoji") << 0x1F600u << 2;
    QTest::newRow("lone surrogate") << 0xD800u << 1;
  }
  // The model takes its own widths from cellWidth, so the comparisons above cannot vouch for them;
  // these rows pin the values down.
  void cellWidths() {
    QFETCH(uint, codePoint);
    QFETCH(int, cells);
    QCOMPARE(cellWidth(static_cast<char32_t>(codePoint)), cells);
  }

  void holdsPlainTextInAboutOneBytePerCharacter() {
    TextStore store;
    const std::u16string line = std::u16string(49, u'x') + u"\n";
    for (int i = 0; i < 20000; ++i) // 1 MB
      store.append(line);
    // The last break opens an empty line, hence one more than the 20000 appended.
    QCOMPARE(store.lineCount(), 20001);
    const double perChar = double(store.memoryUsed()) / double(store.size());
    // Plain UTF-16 would need 2 bytes per character, so the limit fails a store that keeps ASCII
    // that way.
    QVERIFY2(perChar < 1.2, qPrintable(QString::number(perChar)));
  }
};

QTEST_GUILESS_MAIN(TextStoreTest)
#include "text_store_test.moc"
