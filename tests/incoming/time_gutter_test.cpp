// "Show Times" in the incoming area: each line's time in a strip at its
// left, once per line (the rest of a line after a connection mark has
// none), the text moved right by the strip and found there by the mouse and
// the caret; Copy and Save give the times before the lines while shown.
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "incoming/incoming_view.h"
#include "incoming/save_as.h"

using namespace tervane::incoming;

namespace {

QImage viewportImage(IncomingView &view) {
  return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels in [x0, x1) x [y0, y1) that are not the background.
int inkIn(const QImage &image, int x0, int x1, int y0, int y1, QColor base) {
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(y1, image.height()); ++y)
    for (int x = std::max(0, x0); x < std::min(x1, image.width()); ++x)
      n += image.pixelColor(x, y) != base;
  return n;
}

struct Timed {
  IncomingView view;
  Timed() {
    view.resize(600, 200);
    const TextTime first[] = {{0, 3'723'004}, {6, 3'723'304}};
    view.timeNext(first);
    view.appendUtf8("alpha\nbravo\n"); // 01:02:03.004 and .304
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
      qFatal("view not exposed");
  }
  QColor base() const { return view.palette().color(QPalette::Base); }
};

} // namespace

class TimeGutterTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    qputenv("TZ", "UTC");
    tzset();
  }

  void theTextMovesRightOfTheTimesAndIsFoundThere() {
    Timed t;
    const QRect offChar = t.view.characterRect(8); // the 'a' after "br"
    const QImage off = viewportImage(t.view);
    t.view.setShowTimes(true);
    const QImage on = viewportImage(t.view);
    const int gutter = t.view.characterRect(8).x() - offChar.x();
    // At least the width of the twelve characters of a time.
    QVERIFY2(gutter >= QFontMetrics(t.view.font()).horizontalAdvance(QStringLiteral("0:00:00.000")),
             qPrintable(QString::number(gutter)));
    QCOMPARE(t.view.characterRect(8).y(), offChar.y());
    // The lines drawn as before, moved right by the strip.
    const int lineHeight = offChar.height();
    for (int y = 0; y < 2 * lineHeight; ++y)
      for (int x = 0; x < 150; ++x)
        if (off.pixelColor(x + 4, y) != on.pixelColor(x + 4 + gutter, y))
          QFAIL(qPrintable(QStringLiteral("differs at %1,%2").arg(x).arg(y)));
    // The times drawn in the strip, on the two lines that have them, and
    // nothing on the empty last line.
    const int top = t.view.cursorRect(0).y();
    const int textLeft = t.view.cursorRect(0).x();
    QVERIFY(inkIn(on, 0, textLeft, top, top + lineHeight, t.base()) > 20);
    QVERIFY(inkIn(on, 0, textLeft, top + lineHeight, top + 2 * lineHeight, t.base()) > 20);
    QCOMPARE(inkIn(on, 0, textLeft, top + 2 * lineHeight, top + 3 * lineHeight, t.base()), 0);
    QCOMPARE(inkIn(off, 0, offChar.x() - 40, top, top + 2 * lineHeight, t.base()), 0);

    // The mouse finds the characters where they are drawn now; a click on
    // a time is the start of its line.
    QCOMPARE(t.view.positionAt(t.view.characterRect(8).center()), 8);
    QCOMPARE(t.view.positionAt(QPoint(textLeft / 2, t.view.characterRect(8).center().y())), 6);
    QTest::mouseClick(t.view.viewport(), Qt::LeftButton, {}, t.view.characterRect(3).center());
    QCOMPARE(t.view.caretPosition(), 3);
    QTest::mousePress(t.view.viewport(), Qt::LeftButton, {}, t.view.characterRect(1).center());
    QTest::mouseMove(t.view.viewport(), t.view.characterRect(9).center());
    QTest::mouseRelease(t.view.viewport(), Qt::LeftButton, {}, t.view.characterRect(9).center());
    QCOMPARE(t.view.selectedText(), QStringLiteral("lpha\nbra"));

    t.view.setShowTimes(false);
    QCOMPARE(t.view.characterRect(8), offChar);
  }

  // A match far along a long line is scrolled into the part right of the
  // times, and a caret key keeps the caret there.
  void whatIsShownSidewaysStaysRightOfTheTimes() {
    Timed t;
    t.view.setShowTimes(true);
    const int textLeft = t.view.cursorRect(0).x();
    const qsizetype start = t.view.length();
    t.view.appendUtf8(std::string(3000, 'w') + "needle" + std::string(100, 'w'));
    t.view.showFound(start + 3000, start + 3006);
    QVERIFY(t.view.horizontalScrollBar()->value() > 0);
    const QRect found = t.view.characterRect(start + 3000);
    QVERIFY2(found.x() >= textLeft && found.right() < t.view.viewport()->width(),
             qPrintable(QStringLiteral("%1 of %2").arg(found.x()).arg(textLeft)));
    t.view.setCaretPosition(start + 3106);
    QTest::keyClick(&t.view, Qt::Key_Home);
    QCOMPARE(t.view.caretPosition(), start);
    QCOMPARE(t.view.cursorRect(start).x(), textLeft);
  }

  // In the fixed-width face the strip is as wide as a time and two spaces
  // of that face, and the text still starts after it.
  void theStripFollowsTheFaceTheTextIsDrawnIn() {
    Timed t;
    t.view.setFixedWidthFont(true);
    const int x0 = t.view.cursorRect(0).x();
    t.view.setShowTimes(true);
    const int column = QFontMetrics(t.view.textFont()).horizontalAdvance(QLatin1Char('0'));
    QCOMPARE(t.view.cursorRect(0).x() - x0, 14 * column);
    QCOMPARE(t.view.positionAt(t.view.characterRect(2).center()), 2);
  }

  void aLineSplitByAMarkShowsItsTimeOnce() {
    Timed t;
    t.view.clear();
    const TextTime times[] = {{0, 1000}};
    t.view.timeNext(times);
    t.view.appendUtf8("left");
    t.view.appendMark(u"COM1 closed at 00:00:02.000");
    t.view.appendUtf8(" right\n");
    t.view.setShowTimes(true);
    const QImage on = viewportImage(t.view);
    const int lineHeight = t.view.cursorRect(0).height();
    const int top = t.view.cursorRect(0).y();
    const int textLeft = t.view.cursorRect(0).x();
    QVERIFY(inkIn(on, 0, textLeft, top, top + lineHeight, t.base()) > 20);
    // The row after the mark holds the rest of line 0: no time of its own.
    const int rest = t.view.cursorRect(6).y();
    QCOMPARE(rest, top + 2 * lineHeight);
    QCOMPARE(inkIn(on, 0, textLeft - 2, rest, rest + lineHeight, t.base()), 0);
  }

  void copyAndSaveGiveTheTimesWhileShown() {
    Timed t;
    t.view.selectAll();
    t.view.copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("alpha\nbravo\n"));
    t.view.setShowTimes(true);
    t.view.copy();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("01:02:03.004 alpha\n01:02:03.304 bravo\n"));

    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("times.txt"));
    t.view.setSelection(2, 9);
    SaveJob *job = saveViewAs(&t.view, path);
    QVERIFY(job);
    QSignalSpy done(job, &SaveJob::finished);
    QVERIFY(done.wait(5000));
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    QCOMPARE(s.str(), std::string("01:02:03.004 pha\n01:02:03.304 bra"));
  }

  void theContextMenuSwitchesThem() {
    Timed t;
    const std::unique_ptr<QMenu> menu(t.view.createContextMenu(nullptr));
    QAction *times = nullptr;
    QAction *before = nullptr;
    for (QAction *a : menu->actions()) {
      if (a->text() == QStringLiteral("Show Times"))
        times = a;
      else if (!times && !a->isSeparator())
        before = a;
    }
    QVERIFY(times);
    QCOMPARE(before->text(), QStringLiteral("Show escape codes"));
    QVERIFY(times->isCheckable());
    QVERIFY(!times->isChecked());
    times->trigger();
    QVERIFY(t.view.showsTimes());
    const std::unique_ptr<QMenu> again(t.view.createContextMenu(nullptr));
    for (QAction *a : again->actions())
      if (a->text() == QStringLiteral("Show Times"))
        QVERIFY(a->isChecked());
  }
};

QTEST_MAIN(TimeGutterTest)
#include "time_gutter_test.moc"
