// The incoming area's find bar as a user drives it: Ctrl+F and "Find...",
// typing, Enter, F3 and their Shift forms, the wrap and no-match lines,
// "Match case", Esc giving the focus back, a match shown holding the view
// still under received text, and a long search in slices that a new key
// starts over.
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QtTest>

#include <memory>

#include "incoming/find_bar.h"
#include "incoming/incoming_view.h"

using tervane::incoming::FindBar;
using tervane::incoming::IncomingView;

namespace {

struct Shown {
  IncomingView view;
  explicit Shown(const QString &text) {
    view.resize(670, 246);
    view.appendText(text);
    view.show();
    view.activateWindow();
    view.setFocus();
    if (!QTest::qWaitForWindowExposed(&view))
      qFatal("view not exposed");
  }
  QLineEdit *query() const { return view.findChild<QLineEdit *>(QStringLiteral("findText")); }
  QCheckBox *matchCase() const {
    return view.findChild<QCheckBox *>(QStringLiteral("findMatchCase"));
  }
  QString status() const { return view.findBar()->status(); }
  std::pair<qsizetype, qsizetype> selection() const {
    return {view.selectionStart(), view.selectionEnd()};
  }
};

using Range = std::pair<qsizetype, qsizetype>;

} // namespace

class FindBarTest : public QObject {
  Q_OBJECT

private slots:
  void keysStepAndWrap();
  void matchCaseAndNoMatch();
  void contextMenuOpensIt();
  void matchHoldsTheViewStill();
  void longSearchInSlicesStartsOver();
};

void FindBarTest::keysStepAndWrap() {
  //               0         1         2         3
  //               0123456789012345678901234567890123
  Shown s(QStringLiteral("boot ok\nERR one\nall fine\nerr two\n"));
  s.view.setCaretPosition(10);
  QTest::keyClick(&s.view, Qt::Key_F, Qt::ControlModifier);
  QVERIFY(s.view.findBar() && s.view.findBar()->isVisible());
  QCOMPARE(QApplication::focusWidget(), s.query());
  // Inside the area, along its bottom edge.
  const QRect bar = s.view.findBar()->geometry();
  QVERIFY(s.view.rect().contains(bar));
  QVERIFY(bar.top() > s.view.height() / 2);
  QVERIFY(bar.top() >= s.view.viewport()->geometry().bottom());

  // From the caret on: the second "err", then round to the first.
  QTest::keyClicks(s.query(), QStringLiteral("err"));
  QCOMPARE(s.selection(), (Range{25, 28}));
  QCOMPARE(s.status(), QString());
  QTest::keyClick(s.query(), Qt::Key_Return);
  QCOMPARE(s.selection(), (Range{8, 11}));
  QVERIFY(s.status().contains(QStringLiteral("Wrapped")));
  QTest::keyClick(s.query(), Qt::Key_F3);
  QCOMPARE(s.selection(), (Range{25, 28}));
  QCOMPARE(s.status(), QString());
  QTest::keyClick(s.query(), Qt::Key_F3, Qt::ShiftModifier);
  QCOMPARE(s.selection(), (Range{8, 11}));
  QTest::keyClick(s.query(), Qt::Key_Return, Qt::ShiftModifier);
  QCOMPARE(s.selection(), (Range{25, 28}));
  QVERIFY(s.status().contains(QStringLiteral("Wrapped")));
  // Typing on narrows the match where it stands.
  QTest::keyClicks(s.query(), QStringLiteral(" t"));
  QCOMPARE(s.selection(), (Range{25, 30}));

  QTest::keyClick(s.query(), Qt::Key_Escape);
  QVERIFY(!s.view.findBar()->isVisible());
  QVERIFY(s.view.hasFocus());
  // Nothing typed into the bar went into the text.
  QCOMPARE(s.view.text(), QStringLiteral("boot ok\nERR one\nall fine\nerr two\n"));
  // Opened again, the query is there, selected, to type over.
  QTest::keyClick(&s.view, Qt::Key_F, Qt::ControlModifier);
  QCOMPARE(s.query()->selectedText(), QStringLiteral("err t"));
}

void FindBarTest::matchCaseAndNoMatch() {
  Shown s(QStringLiteral("Error here\nerror there\n"));
  s.view.setCaretPosition(0);
  s.view.openFind();
  QVERIFY(!s.matchCase()->isChecked());
  QTest::keyClicks(s.query(), QStringLiteral("ERROR"));
  QCOMPARE(s.selection(), (Range{0, 5}));
  s.matchCase()->setChecked(true);
  QCOMPARE(s.status(), QStringLiteral("No match"));
  s.matchCase()->setChecked(false);
  QCOMPARE(s.status(), QString());
  QTest::keyClicks(s.query(), QStringLiteral("X"));
  QCOMPARE(s.status(), QStringLiteral("No match"));
  // Esc from the check box closes the bar as well.
  s.matchCase()->setFocus();
  QTest::keyClick(s.matchCase(), Qt::Key_Escape);
  QVERIFY(s.view.hasFocus());
}

void FindBarTest::contextMenuOpensIt() {
  Shown s(QStringLiteral("text"));
  const std::unique_ptr<QMenu> menu(s.view.createContextMenu(nullptr));
  QAction *find = nullptr;
  for (QAction *a : menu->actions())
    if (a->text() == QStringLiteral("Find..."))
      find = a;
  QVERIFY(find && find->isEnabled());
  QCOMPARE(find->shortcut(), QKeySequence(QKeySequence::Find));
  find->trigger();
  QVERIFY(s.view.findBar() && s.view.findBar()->isVisible());
  QCOMPARE(QApplication::focusWidget(), s.query());
}

void FindBarTest::matchHoldsTheViewStill() {
  QString text;
  for (int i = 0; i < 200; ++i)
    text += QStringLiteral("line %1\n").arg(i);
  Shown s(QString{});
  s.view.appendText(text);
  QScrollBar *bar = s.view.verticalScrollBar();
  s.view.setCaretPosition(text.size());
  s.view.openFind();
  s.view.appendText(QStringLiteral("the last line\n"));
  QCOMPARE(bar->value(), bar->maximum()); // following the end
  // The match is on the last line, in view: nothing scrolls to show it.
  QTest::keyClicks(s.query(), QStringLiteral("last line"));
  QCOMPARE(s.selection(), (Range{text.size() + 4, text.size() + 13}));
  const int at = bar->value();
  QCOMPARE(at, bar->maximum());
  for (int i = 0; i < 50; ++i)
    s.view.appendText(QStringLiteral("more %1\n").arg(i));
  QCOMPARE(bar->value(), at);
  // Scrolled to the end by the user, it follows again.
  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  s.view.appendText(QStringLiteral("last\n"));
  QCOMPARE(bar->value(), bar->maximum());
}

void FindBarTest::longSearchInSlicesStartsOver() {
  Shown s(QStringLiteral("the first line, early in the capture\n"));
  const QByteArray line = "an ordinary line of device output, over and over again\n";
  QByteArray block;
  for (int i = 0; i < 20000; ++i)
    block += line;
  for (int i = 0; i < 30; ++i) // about 33 MB
    s.view.appendUtf8(std::string_view(block.constData(), std::size_t(block.size())));
  s.view.openFind();
  // A query outside ASCII is compared character by character, the slowest
  // way, so that the search lasts long enough to be seen under way.
  QTest::keyClicks(s.query(), QStringLiteral("no "));
  s.query()->insert(QStringLiteral("süch"));
  QCOMPARE(s.view.findBar()->status(), QString()); // not done yet: typing went on at once
  // It works on between turns of the event loop and says how far it got.
  QTRY_VERIFY(s.status().startsWith(QStringLiteral("Searching")));
  // A new query drops it and starts again: the line at the start.
  s.query()->setText(QStringLiteral("FIRST LINE"));
  QTRY_COMPARE(s.selection(), (Range{4, 14}));
  QVERIFY(s.status().contains(QStringLiteral("Wrapped")));
  s.query()->setText(QStringLiteral("no süch"));
  QTRY_COMPARE_WITH_TIMEOUT(s.status(), QStringLiteral("No match"), 30000);
}

QTEST_MAIN(FindBarTest)
#include "find_bar_test.moc"
