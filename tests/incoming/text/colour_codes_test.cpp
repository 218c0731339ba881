// Codes in received text: what the scanner takes for a colour or mode code
// and what it leaves as text, whole and cut anywhere across reads, from a
// table of inputs; and what each colour code's parameters set, from a table
// of codes and the style before them.
#include <QtTest>

#include <string>
#include <string_view>

#include "incoming/text/colour_codes.h"
#include "tests/incoming/text/styles.h"

using tervane::incoming::applySgr;
using tervane::incoming::Colour;
using tervane::incoming::ColourScanner;
using tervane::incoming::kLongestCode;
using tervane::incoming::Style;
using tervane::incoming::test::bg;
using tervane::incoming::test::describe;
using tervane::incoming::test::fg;
using tervane::incoming::test::idx;

// Two table-driven tests, each with a `_data` slot that Qt Test runs first to supply the rows.
// Scanner rows go through `Scanned`, which rebuilds the shown text and the list of codes from the
// scanner's two callbacks, so one row's expected result must hold however its bytes are split.
// Parameter rows skip the scanner and hand the text between the brackets straight to `applySgr`,
// along with a starting style. Declaring `Style` as a metatype is what lets a table column hold
// one and `QFETCH` read it back.
Q_DECLARE_METATYPE(Style)

namespace {

// What a reader of the scanner makes of the reads: the text shown, with
// the start of a code taken back from its end once the code ends, and each
// code as "place:held" (its place in the shown text), '|' between them.
struct Scanned {
  ColourScanner scanner;
  std::string shown;
  std::string codes;

  // The offsets given to the text callback count from the start of this read, so the slice comes
  // from `in`. The second callback's `earlier` counts bytes already shown by previous reads that
  // turned out to begin the code. With "a\x1b[1;31mb" cut after four bytes, three of them are
  // taken back, leaving "a" and the entry "1:1;31".
  void feed(std::string_view in) {
    scanner.feed(
        in, [&](std::size_t from, std::size_t to) { shown += in.substr(from, to - from); },
        [&](std::size_t earlier, std::size_t, std::size_t, std::string_view held) {
          // On failure this returns from the callback alone, before the subtraction below could
          // wrap around.
          QVERIFY(earlier <= shown.size());
          shown.resize(shown.size() - earlier);
          // An entry has at least its place and a colon, so even a code without parameters leaves
          // `codes` non-empty and the next one gets its separator.
          if (!codes.empty())
            codes += '|';
          codes += std::to_string(shown.size()) + ':' + std::string(held);
        });
  }
};

} // namespace

class ColourCodesTest : public QObject {
  Q_OBJECT

private slots:
  void scanner_data() {
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<QByteArray>("codes");
    QTest::newRow("colour") << QByteArray("a\x1b[1;31mb") << QByteArray("ab")
                            << QByteArray("1:1;31");
    QTest::newRow("colour, no parameters")
        << QByteArray("\x1b[m.") << QByteArray(".") << QByteArray("0:");
    // A mode keeps its '?' and final letter in the held text, while a colour code loses its 'm';
    // that tells the two apart.
    QTest::newRow("bracketed paste on")
        << QByteArray("$ \x1b[?2004hls") << QByteArray("$ ls") << QByteArray("2:?2004h");
    QTest::newRow("mode reset") << QByteArray("\x1b[?2004l\r") << QByteArray("\r")
                                << QByteArray("0:?2004l");
    QTest::newRow("cursor hidden")
        << QByteArray("\x1b[?25l") << QByteArray() << QByteArray("0:?25l");
    QTest::newRow("several modes")
        << QByteArray("x\x1b[?1049;25hy") << QByteArray("xy") << QByteArray("1:?1049;25h");
    QTest::newRow("mode and colour at one place")
        << QByteArray("\x1b[31m\x1b[?1hz") << QByteArray("z") << QByteArray("0:31|0:?1h");
    // The second escape ends the first attempt, whose three bytes stay as text, so the mode stands
    // at place 3.
    QTest::newRow("a failed start, then a mode")
        << QByteArray("\x1b[?\x1b[?1h") << QByteArray("\x1b[?") << QByteArray("3:?1h");
    // Near misses: text, as any other escape.
    for (const char *text :
         {"\x1b[?h", "\x1b[?l", "\x1b[?25x", "\x1b[?25m", "\x1b[?;25h", "\x1b[?25;h", "\x1b[?1;;2h",
          "\x1b[?2004:1h", "\x1b[25h", "\x1b[??25h", "\x1b[1?5h", "\x1b[31?m", "\x1b[2J", "\x1b[H",
          "\x1b[K", "\x1b[?25\x01h", "\x1b?25h"})
      QTest::newRow(qPrintable(QByteArray(text).mid(1)))
          << QByteArray(text) << QByteArray(text) << QByteArray();
    // The limit counts the whole code: three bytes of opening, `kLongestCode` - 4 digits and the
    // final letter. One digit more, below, and it is all text.
    const QByteArray longest = "\x1b[?" + QByteArray(int(kLongestCode) - 4, '1') + "h";
    QTest::newRow("longest mode") << longest << QByteArray() << "0:" + longest.mid(2);
    const QByteArray tooLong = "\x1b[?" + QByteArray(int(kLongestCode) - 3, '1') + "h";
    QTest::newRow("mode too long") << tooLong << tooLong << QByteArray();
  }
  void scanner() {
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, shown);
    QFETCH(QByteArray, codes);
    const std::string_view all(in.constData(), static_cast<std::size_t>(in.size()));
    // Both end values are included, so an empty read before or after the whole input is covered
    // too. Each cut needs a fresh scanner, as it carries state between reads.
    for (std::size_t cut = 0; cut <= all.size(); ++cut) {
      Scanned s;
      s.feed(all.substr(0, cut));
      s.feed(all.substr(cut));
      QCOMPARE(QByteArray::fromStdString(s.shown), shown);
      QCOMPARE(QByteArray::fromStdString(s.codes), codes);
    }
    Scanned each;
    for (const char c : all)
      each.feed(std::string_view(&c, 1));
    QCOMPARE(QByteArray::fromStdString(each.shown), shown);
    QCOMPARE(QByteArray::fromStdString(each.codes), codes);
  }

  void parameters_data() {
    QTest::addColumn<QString>("parameters");
    QTest::addColumn<Style>("before");
    QTest::addColumn<Style>("after");
    // A coloured starting style lets rows for ignored codes tell "left alone" from "reset", which
    // a default style could not.
    const Style red = fg(idx(1));
    QTest::newRow("text colour") << "31" << Style{} << red;
    QTest::newRow("reset first, then colour")
        << "0;32" << Style{idx(5), idx(5), true} << fg(idx(2));
    QTest::newRow("empty is reset") << "" << Style{idx(1), idx(2), true} << Style{};
    QTest::newRow("lone zero is reset") << "0" << red << Style{};
    QTest::newRow("bold and colour") << "1;33" << Style{} << fg(idx(3), true);
    QTest::newRow("normal intensity") << "22" << fg(idx(3), true) << fg(idx(3));
    QTest::newRow("background") << "44" << red << Style{idx(1), idx(4), false};
    // Bright colours are the upper eight of the first sixteen: 97 - 90 + 8 = 15.
    QTest::newRow("bright text") << "97" << Style{} << fg(idx(15));
    QTest::newRow("bright background") << "100" << Style{} << bg(idx(8));
    QTest::newRow("default text") << "39" << Style{idx(1), idx(2), true} << Style{{}, idx(2), true};
    QTest::newRow("default background") << "49" << Style{idx(1), idx(2), false} << red;
    QTest::newRow("256 text") << "38;5;208" << Style{} << fg(idx(208));
    QTest::newRow("256 background") << "48;5;17" << Style{} << bg(idx(17));
    QTest::newRow("24-bit text") << "38;2;1;2;3" << Style{} << fg(Colour::rgb(1, 2, 3));
    QTest::newRow("24-bit background")
        << "48;2;255;128;0" << Style{} << bg(Colour::rgb(255, 128, 0));
    QTest::newRow("colon 256") << "38:5:99" << Style{} << fg(idx(99));
    QTest::newRow("colon 24-bit, colour space")
        << "38:2::4:5:6" << Style{} << fg(Colour::rgb(4, 5, 6));
    QTest::newRow("colon 24-bit") << "48:2:7:8:9" << Style{} << bg(Colour::rgb(7, 8, 9));
    // Read as a code of its own, the 1 would turn bold on.
    QTest::newRow("extended colour's fields are not codes") << "38;5;1;4" << Style{} << fg(idx(1));
    QTest::newRow("24-bit fields are not codes")
        << "38;2;0;31;1" << Style{} << fg(Colour::rgb(0, 31, 1));
    QTest::newRow("after an extended colour")
        << "38;5;1;44" << Style{} << Style{idx(1), idx(4), false};
    QTest::newRow("index out of range") << "38;5;256" << red << red;
    QTest::newRow("component out of range") << "38;2;0;300;0" << red << red;
    QTest::newRow("extended colour cut short") << "38;5" << red << red;
    QTest::newRow("24-bit cut short") << "38;2;1;2" << red << red;
    QTest::newRow("huge number") << "99999999999999999999999;32" << Style{} << fg(idx(2));
    // 4294967327 is 2^32 + 31, so wrapping at 32 bits would give 31 and colour the text red.
    QTest::newRow("huge number saturates, never wraps to a code")
        << "4294967327" << Style{} << Style{};
    QTest::newRow("other attributes ignored") << "4;5;7;3" << red << red;
    QTest::newRow("later wins") << "31;32;33" << Style{} << fg(idx(3));
  }
  void parameters() {
    QFETCH(QString, parameters);
    QFETCH(Style, before);
    QFETCH(Style, after);
    Style style = before;
    applySgr(parameters.toStdString(), style);
    QVERIFY2(style == after, qPrintable(describe(style)));
  }
};

// Runs without a GUI application, since nothing here needs a window or a display.
QTEST_GUILESS_MAIN(ColourCodesTest)
#include "colour_codes_test.moc"
