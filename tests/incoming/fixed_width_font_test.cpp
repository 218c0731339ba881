// "Fixed-Width Font" in the incoming area's context menu: the text drawn in
// the monospaced face, every printable ASCII character one cell wide, so
// columns line up, clicks land on the column under them and the caret keys
// keep going; the view's own font stays; and a long history switches a part
// a turn of the event loop, with text arriving meanwhile.
#include <QAction>
#include <QFontInfo>
#include <QMenu>
#include <QtTest>

#include <memory>

#include "incoming/font_switch.h"
#include "incoming/incoming_view.h"
#include "incoming/line_painter.h"

using tervane::incoming::drawnWidths;
using tervane::incoming::FontSwitch;
using tervane::incoming::IncomingView;
using tervane::incoming::kUnitsPerPixel;

namespace {

struct Shown {
  IncomingView view;
  explicit Shown(const QString &text = {}) {
    view.resize(670, 246);
    view.appendText(text);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
      qFatal("view not exposed");
  }
};

QAction *fixedWidthAction(QMenu &menu) {
  for (QAction *a : menu.actions())
    if (a->text() == QStringLiteral("Fixed-Width Font"))
      return a;
  return nullptr;
}

// Toggles the item as the user does, through a menu made for the purpose.
void toggle(IncomingView &view, bool expectChecked) {
  const std::unique_ptr<QMenu> menu(view.createContextMenu(nullptr));
  QAction *item = fixedWidthAction(*menu);
  QVERIFY(item);
  QVERIFY(item->isCheckable());
  QCOMPARE(item->isChecked(), expectChecked);
  item->trigger();
}

// The x of each position of [from, to], in width units.
std::vector<std::int64_t> xs(const IncomingView &view, qsizetype from, qsizetype to) {
  std::vector<std::int64_t> out;
  for (qsizetype pos = from; pos <= to; ++pos)
    out.push_back(view.document().store().xOf(pos));
  return out;
}

bool equalSteps(const std::vector<std::int64_t> &x) {
  for (std::size_t i = 1; i < x.size(); ++i)
    if (x[i] - x[i - 1] != x[1] - x[0])
      return false;
  return x.size() > 1 && x[1] > x[0];
}

QString printableAscii(char from, char to) {
  QString out;
  for (char c = from; c <= to; ++c)
    out += QLatin1Char(c);
  return out;
}

} // namespace

class FixedWidthFontTest : public QObject {
  Q_OBJECT

private slots:
  void linesUpColumnsAndTogglesBack() {
    // All of printable ASCII over two lines, then a small table.
    const QString first = printableAscii(' ', 'O');
    const QString second = printableAscii('P', '~');
    const QString table = QStringLiteral("il|x\nWM|y");
    Shown s(first + u'\n' + second + u'\n' + table);
    const QFont own = s.view.font();
    const qsizetype secondAt = first.size() + 1;
    const qsizetype tableAt = secondAt + second.size() + 1;
    const qsizetype barOne = tableAt + 2, barTwo = tableAt + 7;
    QVERIFY(!equalSteps(xs(s.view, 0, first.size()))); // proportional to begin with
    QVERIFY(s.view.cursorRect(barOne).x() != s.view.cursorRect(barTwo).x());

    toggle(s.view, false);
    QVERIFY(s.view.showsFixedWidthFont());
    QVERIFY(QFontInfo(s.view.textFont()).fixedPitch());
    QCOMPARE(s.view.textFont().pointSizeF(), own.pointSizeF());
    QCOMPARE(s.view.font(), own); // the view's own font is not touched
    // Every character one cell, the cell the face's advance, as drawn.
    const std::vector<std::int64_t> one = xs(s.view, 0, first.size());
    const std::vector<std::int64_t> two = xs(s.view, secondAt, secondAt + second.size());
    QVERIFY(equalSteps(one));
    QVERIFY(equalSteps(two));
    const std::int64_t cell = one[1] - one[0];
    QCOMPARE(two[1] - two[0], cell);
    QCOMPARE(std::int64_t{drawnWidths(s.view.textFont()).width('M')}, cell);
    QVERIFY(qAbs(qreal(cell) / kUnitsPerPixel -
                 QFontMetricsF(s.view.textFont()).horizontalAdvance(QLatin1Char('M'))) < 0.05);
    // The table's bars line up, a click lands on the column under it, and
    // the lines stand the face's line spacing apart.
    QCOMPARE(s.view.cursorRect(barOne).x(), s.view.cursorRect(barTwo).x());
    for (const qsizetype pos : {barOne, barTwo, tableAt + 8}) {
      const QRect box = s.view.characterRect(pos);
      QCOMPARE(s.view.positionAt(box.center() - QPoint(box.width() / 4, 0)), pos);
    }
    QVERIFY(s.view.cursorRect(secondAt).y() - s.view.cursorRect(0).y() >=
            qFloor(QFontMetricsF(s.view.textFont()).lineSpacing()));
    // The caret keys go by the new columns: Down from the bar stays on it.
    s.view.setCaretPosition(barOne);
    QTest::keyClick(&s.view, Qt::Key_Down);
    QCOMPARE(s.view.caretPosition(), barTwo);
    // Text that arrives is measured in the face too.
    s.view.appendText(QStringLiteral("\nii|z"));
    QCOMPARE(s.view.cursorRect(s.view.length() - 2).x(), s.view.cursorRect(barOne).x());

    toggle(s.view, true);
    QVERIFY(!s.view.showsFixedWidthFont());
    QCOMPARE(s.view.textFont(), own);
    QVERIFY(!equalSteps(xs(s.view, 0, first.size())));
    QVERIFY(s.view.cursorRect(barOne).x() != s.view.cursorRect(barTwo).x());
  }

  void aChangeOfTheViewsFontKeepsTheFace() {
    Shown s(QStringLiteral("il\nWM"));
    s.view.setFixedWidthFont(true);
    QFont big = s.view.font();
    big.setPointSizeF(big.pointSizeF() * 2);
    s.view.setFont(big);
    QVERIFY(QFontInfo(s.view.textFont()).fixedPitch());
    QCOMPARE(s.view.textFont().pointSizeF(), big.pointSizeF());
    QCOMPARE(s.view.cursorRect(2).x(), s.view.cursorRect(5).x());
  }

  void aLongHistorySwitchesAPartATurn() {
    // Several turns' worth of lines: the view draws in the face it has until
    // all is measured, then in the new one, text that arrived meanwhile
    // included.
    const QString line = QStringLiteral("iiiiiiii|WWWWWWWW|") + QString(40, u'm') + u'\n';
    const qsizetype lines = 3 * qsizetype(FontSwitch::kBytesPerTurn) / line.size() + 1;
    Shown s(line.repeated(lines));
    const QFont own = s.view.textFont();
    const qsizetype lastLine = s.view.length() - line.size();

    s.view.setFixedWidthFont(true);
    QVERIFY(s.view.showsFixedWidthFont());
    QCOMPARE(s.view.textFont(), own); // not measured yet: drawn as it was
    QVERIFY(!equalSteps(xs(s.view, 0, 17)));
    s.view.appendText(QStringLiteral("ii|WW|"));
    QTRY_VERIFY(QFontInfo(s.view.textFont()).fixedPitch());
    QVERIFY(equalSteps(xs(s.view, 0, 17)));
    QVERIFY(equalSteps(xs(s.view, lastLine, lastLine + 17)));
    QVERIFY(equalSteps(xs(s.view, s.view.length() - 6, s.view.length())));
    QCOMPARE(s.view.cursorRect(lastLine + 8).x(), s.view.cursorRect(8).x());

    // Asked back before the switch ends: the face in use stays, measured
    // as it is.
    const QFont fixedFace = s.view.textFont();
    s.view.setFixedWidthFont(false);
    QCOMPARE(s.view.textFont(), fixedFace);
    s.view.setFixedWidthFont(true);
    QVERIFY(!s.view.document().store().pendingWidths());
    QCoreApplication::processEvents();
    QCOMPARE(s.view.textFont(), fixedFace);
    QVERIFY(equalSteps(xs(s.view, 0, 17)));

    // "Show escape codes" during a switch builds the text anew: measured
    // for the face in use, and the switch goes on to the end.
    s.view.setFixedWidthFont(false);
    QVERIFY(s.view.document().store().pendingWidths());
    s.view.setShowColourCodes(true);
    QCOMPARE(s.view.textFont(), fixedFace);
    QVERIFY(equalSteps(xs(s.view, 0, 17)));
    QTRY_COMPARE(s.view.textFont(), own);
    QVERIFY(!equalSteps(xs(s.view, 0, 17)));
    QCOMPARE(s.view.cursorRect(lastLine + 8).x(), s.view.cursorRect(8).x());

    // Cleared during a switch: what comes next is measured for the face
    // the switch ends in.
    s.view.setFixedWidthFont(true);
    QVERIFY(s.view.document().store().pendingWidths());
    s.view.clear();
    QTRY_COMPARE(s.view.textFont(), fixedFace);
    s.view.appendText(QStringLiteral("il|\nWM|"));
    QVERIFY(equalSteps(xs(s.view, 0, 3)));
    QCOMPARE(s.view.cursorRect(2).x(), s.view.cursorRect(6).x());
  }
};

QTEST_MAIN(FixedWidthFontTest)
#include "fixed_width_font_test.moc"
