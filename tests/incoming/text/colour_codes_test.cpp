// Colour codes in received text: what each code's parameters set, from a
// table of codes and the style before them.
#include <QtTest>

#include "incoming/text/colour_codes.h"
#include "tests/incoming/text/styles.h"

using tervane::incoming::applySgr;
using tervane::incoming::Colour;
using tervane::incoming::Style;
using tervane::incoming::test::bg;
using tervane::incoming::test::describe;
using tervane::incoming::test::fg;
using tervane::incoming::test::idx;

Q_DECLARE_METATYPE(Style)

class ColourCodesTest : public QObject {
  Q_OBJECT

private slots:
  void parameters_data() {
    QTest::addColumn<QString>("parameters");
    QTest::addColumn<Style>("before");
    QTest::addColumn<Style>("after");
    const Style red = fg(idx(1));
    QTest::newRow("text colour") << "31" << Style{} << red;
    QTest::newRow("reset first, then colour")
        << "0;32" << Style{idx(5), idx(5), true} << fg(idx(2));
    QTest::newRow("empty is reset") << "" << Style{idx(1), idx(2), true} << Style{};
    QTest::newRow("lone zero is reset") << "0" << red << Style{};
    QTest::newRow("bold and colour") << "1;33" << Style{} << fg(idx(3), true);
    QTest::newRow("normal intensity") << "22" << fg(idx(3), true) << fg(idx(3));
    QTest::newRow("background") << "44" << red << Style{idx(1), idx(4), false};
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

QTEST_GUILESS_MAIN(ColourCodesTest)
#include "colour_codes_test.moc"
