// Connection marks in the view: a mark is drawn as a row of its own, a rule
// across the view with its text; the text after a mark in the middle of a
// line starts a row of its own; Copy gives a mark as a line of its own; the
// caret passes a mark in one step and never stands on it.
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QtTest>

#include "incoming/incoming_view.h"

using tervane::incoming::IncomingView;

namespace {

struct Shown {
  IncomingView view;
  Shown() {
    view.resize(670, 246);
    view.show();
    view.activateWindow();
    view.setFocus();
    if (!QTest::qWaitForWindowExposed(&view))
      qFatal("view not exposed");
  }
};

QImage viewportImage(IncomingView &view) {
  return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels of `colour` in the band of rows [top, bottom) from x on.
int pixelsIn(const QImage &image, QColor colour, int top, int bottom, int fromX = 0) {
  int n = 0;
  for (int y = std::max(0, top); y < std::min(image.height(), bottom); ++y)
    for (int x = fromX; x < image.width(); ++x)
      n += image.pixelColor(x, y) == colour;
  return n;
}

} // namespace

class ConnectionMarksViewTest : public QObject {
  Q_OBJECT

private slots:
  void aMarkIsARowWithARuleAcrossAndItsText() {
    Shown s;
    QPalette p = s.view.palette();
    const QColor base(255, 255, 255), ink(200, 0, 0);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
      p.setColor(g, QPalette::Base, base), p.setColor(g, QPalette::PlaceholderText, ink);
    s.view.setPalette(p);
    s.view.appendText(u"before\n");
    s.view.appendMark(u"COM3 opened 115200,N,8,1 at 12:03:04.123");
    s.view.appendText(u"after");
    s.view.clearFocus();
    QCOMPARE(s.view.text(), QStringLiteral("before\nafter")); // no text of its own
    const int lineHeight = s.view.cursorRect(0).height();
    const int markTop = s.view.cursorRect(0).y() + lineHeight;
    // The text after it is on the row below the mark's.
    QCOMPARE(s.view.cursorRect(7).y(), markTop + lineHeight);
    const QImage image = viewportImage(s.view);
    // The rule reaches the far right of the view, in the mark's row alone.
    QVERIFY(pixelsIn(image, ink, markTop, markTop + lineHeight, image.width() - 40) > 0);
    QCOMPARE(pixelsIn(image, ink, 0, markTop), 0);
    QCOMPARE(pixelsIn(image, ink, markTop + lineHeight, image.height()), 0);
    // Its text is drawn: another text draws another row.
    Shown other;
    other.view.setPalette(p);
    other.view.appendText(u"before\n");
    other.view.appendMark(u"COM3 closed at 12:03:09.001");
    other.view.appendText(u"after");
    other.view.clearFocus();
    const QImage otherImage = viewportImage(other.view);
    QVERIFY(image.copy(0, markTop, image.width(), lineHeight) !=
            otherImage.copy(0, markTop, image.width(), lineHeight));
    QCOMPARE(image.copy(0, 0, image.width(), markTop),
             otherImage.copy(0, 0, image.width(), markTop));
  }

  void textAfterAMarkInALineStartsARow() {
    Shown s;
    s.view.appendText(u">>> ");
    s.view.appendMark(u"closed");
    s.view.appendText(u"$ ls");
    const QRect before = s.view.cursorRect(2);
    const QRect after = s.view.cursorRect(4); // the '$'
    QCOMPARE(after.y(), before.y() + 2 * before.height());
    QCOMPARE(after.x(), s.view.cursorRect(0).x());
    // A click on the rest of the line finds its characters there.
    QCOMPARE(s.view.positionAt(after.center() + QPoint(1, 0)), 4);
    QCOMPARE(s.view.positionAt(s.view.cursorRect(6).center()), 6);
    // A click on the mark puts the caret at the start of what follows it.
    QCOMPARE(s.view.positionAt(QPoint(300, before.y() + before.height() + 2)), 4);
  }

  void copyGivesAMarkAsALineOfItsOwn() {
    Shown s;
    s.view.appendText(u"one\ntw");
    s.view.appendMark(u"COM3 closed at 12:03:09.001");
    s.view.appendMark(u"COM3 opened 9600,N,8,1 at 12:03:10.000");
    s.view.appendText(u"o\nthree");
    s.view.selectAll();
    s.view.copy();
    QCOMPARE(QApplication::clipboard()->text(),
             QStringLiteral("one\ntw\nCOM3 closed at 12:03:09.001\n"
                            "COM3 opened 9600,N,8,1 at 12:03:10.000\no\nthree"));
    s.view.setSelection(4, 5);
    s.view.copy();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("t")); // no mark in it
    QCOMPARE(s.view.selectedText(), QStringLiteral("t"));
  }

  void theCaretPassesAMarkInOneStep() {
    Shown s;
    s.view.appendText(u"abc\n");
    s.view.appendMark(u"gap");
    s.view.appendText(u"def");
    s.view.setCaretPosition(1);
    QTest::keyClick(&s.view, Qt::Key_Down);
    QCOMPARE(s.view.caretPosition(), 5); // on "def", past the mark
    QTest::keyClick(&s.view, Qt::Key_Up);
    QCOMPARE(s.view.caretPosition(), 1);
    s.view.setCaretPosition(4);
    QTest::keyClick(&s.view, Qt::Key_Left);
    QCOMPARE(s.view.caretPosition(), 3);
  }

  void theViewFollowsAMarkAtTheEnd() {
    Shown s;
    for (int i = 0; i < 100; ++i)
      s.view.appendText(u"line\n");
    s.view.appendMark(u"closed");
    // The mark's row is in view, the last row with the end below it.
    const QRect end = s.view.cursorRect(s.view.length());
    QVERIFY(end.bottom() <= s.view.viewport()->height());
    QVERIFY(end.top() >= 0);
  }
};

QTEST_MAIN(ConnectionMarksViewTest)
#include "connection_marks_view_test.moc"
