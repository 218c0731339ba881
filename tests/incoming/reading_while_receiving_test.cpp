// The incoming area while a device keeps talking: every tick appends text and
// puts the caret just before the last character, as the serial link does,
// and the user reads back, holds the scroll bar, drags and copies a
// selection in between.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>
#include <QtTest>

#include <functional>
#include <memory>

#include "incoming/incoming_view.h"

using tervane::incoming::IncomingView;

namespace {

struct Shown {
  IncomingView view;
  int sent = 0; // lines the "device" has sent
  Shown() {
    view.resize(670, 246);
    view.show();
    view.activateWindow();
    view.setFocus();
    if (!QTest::qWaitForWindowExposed(&view))
      qFatal("view not exposed");
  }
  // One tick's worth of device output, placed as the serial link places it.
  void tick(int lines = 3) {
    QString text;
    for (int i = 0; i < lines; ++i)
      text += QStringLiteral("device line %1\n").arg(sent++);
    view.appendText(text);
    view.placeCaret(view.length() - 1);
  }
  QScrollBar *v() { return view.verticalScrollBar(); }
  bool atEnd() { return v()->value() == v()->maximum(); }
};

void wheel(QWidget *w, int steps) { // positive: towards the top
  const QPoint at = w->rect().center();
  QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &e);
}

QPoint thumbCentre(QScrollBar *bar) {
  QStyleOptionSlider option;
  option.initFrom(bar);
  option.orientation = bar->orientation();
  option.minimum = bar->minimum();
  option.maximum = bar->maximum();
  option.sliderPosition = bar->sliderPosition();
  option.sliderValue = bar->value();
  option.pageStep = bar->pageStep();
  option.singleStep = bar->singleStep();
  return bar->style()
      ->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar)
      .center();
}

// The ways a user takes the view away from the end, and whether ticks then
// leave it where the user put it.
struct ScrollCase {
  const char *name;
  std::function<void(Shown &)> scrollBack;
};

const ScrollCase kScrollBacks[] = {
    {"wheel", [](Shown &s) { wheel(s.view.viewport(), 5); }},
    {"thumb moved", [](Shown &s) { s.v()->setValue(s.v()->maximum() / 2); }},
    {"Page Up", [](Shown &s) { QTest::keyClick(&s.view, Qt::Key_PageUp); }},
    {"Up arrow past the top of the view",
     [](Shown &s) {
       for (int i = 0; i < 20; ++i)
         QTest::keyClick(&s.view, Qt::Key_Up);
     }},
};

} // namespace

class ReadingWhileReceivingTest : public QObject {
  Q_OBJECT

private slots:
  void followsTheEndWhileItShowsIt() {
    Shown s;
    for (int i = 0; i < 100; ++i) {
      s.tick();
      QVERIFY(s.atEnd());
    }
    QVERIFY(s.v()->maximum() > 200);
    QVERIFY(s.view.viewport()->rect().contains(s.view.cursorRect(s.view.caretPosition())));
  }

  void scrolledBackStaysUntilTheEndIsShownAgain_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(kScrollBacks)); ++i)
      QTest::newRow(kScrollBacks[i].name) << i;
  }
  void scrolledBackStaysUntilTheEndIsShownAgain() {
    QFETCH(int, index);
    Shown s;
    for (int i = 0; i < 60; ++i)
      s.tick();
    kScrollBacks[index].scrollBack(s);
    const int back = s.v()->value();
    QVERIFY(back < s.v()->maximum());
    for (int i = 0; i < 20; ++i) {
      s.tick();
      QCOMPARE(s.v()->value(), back);
    }
    // The caret went on to the end all the same, out of sight.
    QCOMPARE(s.view.caretPosition(), s.view.length() - 1);
    // A line key after the ticks goes on from the lines in view.
    QTest::keyClick(&s.view, Qt::Key_PageUp);
    QVERIFY(s.v()->value() < back);
    const int further = s.v()->value();
    s.tick();
    QCOMPARE(s.v()->value(), further);
    // Back at the end (the wheel, then Ctrl+End), following resumes.
    for (int i = 0; i < 100 && !s.atEnd(); ++i) // a wheel event scrolls a page at most
      wheel(s.view.viewport(), -3);
    QVERIFY(s.atEnd());
    s.tick();
    QVERIFY(s.atEnd());
    wheel(s.view.viewport(), 2);
    QTest::keyClick(&s.view, Qt::Key_End, Qt::ControlModifier);
    s.tick();
    QVERIFY(s.atEnd());
  }

  void nothingMovesUnderAHeldMouseButton() {
    Shown s;
    for (int i = 0; i < 60; ++i)
      s.tick();
    QVERIFY(s.atEnd());
    // The thumb held at the end: the text grows, the thumb stays put.
    QScrollBar *bar = s.v();
    const QPoint thumb = thumbCentre(bar);
    QTest::mousePress(bar, Qt::LeftButton, {}, thumb);
    QVERIFY(bar->isSliderDown());
    const int held = bar->value();
    for (int i = 0; i < 10; ++i) {
      s.tick();
      QCOMPARE(bar->value(), held);
    }
    QTest::mouseRelease(bar, Qt::LeftButton, {}, thumb);
    // A button held on the text (a drag selection in progress): the view
    // and the selection being made stay as they are.
    QWidget *vp = s.view.viewport();
    const QPoint from(20, 10), to(120, 60);
    QTest::mousePress(vp, Qt::LeftButton, {}, from);
    QTest::mouseMove(vp, to);
    const qsizetype anchor = s.view.anchorPosition();
    const qsizetype caret = s.view.caretPosition();
    const int top = bar->value();
    for (int i = 0; i < 10; ++i) {
      s.tick();
      QCOMPARE(bar->value(), top);
      QCOMPARE(s.view.anchorPosition(), anchor);
      QCOMPARE(s.view.caretPosition(), caret);
    }
    QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
    QVERIFY(s.view.hasSelection());
  }

  void aSelectionSurvivesTicksAndIsCopied() {
    Shown s;
    for (int i = 0; i < 40; ++i)
      s.tick();
    // Select "line 110" of the last lines in view with the mouse.
    const QString all = s.view.text();
    const qsizetype from = all.indexOf(QStringLiteral("line 110")) + 5;
    QWidget *vp = s.view.viewport();
    const auto at = [&](qsizetype pos) { return s.view.cursorRect(pos).center() + QPoint(1, 0); };
    QTest::mousePress(vp, Qt::LeftButton, {}, at(from));
    QTest::mouseMove(vp, at(from + 3));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, at(from + 3));
    QCOMPARE(s.view.selectedText(), QStringLiteral("110"));
    wheel(vp, 1); // and read on a little further up
    const int top = s.v()->value();

    const QColor highlight = s.view.palette().color(QPalette::Highlight);
    for (int i = 0; i < 10; ++i)
      s.tick();
    QCOMPARE(s.v()->value(), top);
    QCOMPARE(s.view.selectedText(), QStringLiteral("110"));
    QCOMPARE(s.view.caretPosition(), s.view.length() - 1);
    const QImage image = vp->grab().toImage();
    bool highlighted = false;
    const QRect box = s.view.characterRect(from + 1);
    for (int x = box.left(); x <= box.right(); ++x)
      highlighted = highlighted || image.pixelColor(x, box.bottom() - 1) == highlight;
    QVERIFY(highlighted);

    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&s.view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("110"));
    const std::unique_ptr<QMenu> menu(s.view.createContextMenu(nullptr));
    QAction *copy = menu->actions().constFirst();
    QVERIFY(copy->isEnabled());
    s.tick(); // while the menu is open
    QGuiApplication::clipboard()->clear();
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("110"));

    // Typing goes in at the caret, where the ticks put it, and ends the
    // selection, whose text stays.
    const qsizetype caret = s.view.caretPosition();
    QTest::keyClicks(&s.view, "X");
    QVERIFY(!s.view.hasSelection());
    QCOMPARE(s.view.textRange(from, from + 3), QStringLiteral("110"));
    QCOMPARE(s.view.textRange(caret, s.view.length()), QStringLiteral("X\n"));
    // A click ends a selection that ticks kept.
    s.view.setSelection(from, from + 3);
    s.tick();
    QVERIFY(s.view.hasSelection());
    QTest::mouseClick(vp, Qt::LeftButton, {}, at(from));
    QVERIFY(!s.view.hasSelection());
  }
};

QTEST_MAIN(ReadingWhileReceivingTest)
#include "reading_while_receiving_test.moc"
