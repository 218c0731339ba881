// The command box on its own, driven by keys, the context menu and drops:
// a paste of any length is taken whole without the line edit laying all of it
// out, a short one is the line edit's own (undo included), and the caret, the
// selection and the edits reach the whole of a long command.
#include <functional>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QtTest>

#include "window/command_box.h"

namespace tervane::window {
using Action = std::function<void(CommandBox &)>;
} // namespace tervane::window

// Qt wants this macro outside any namespace, so the alias is declared in a block of its own above.
// It lets a std::function travel through a data column and come back by QFETCH.
Q_DECLARE_METATYPE(tervane::window::Action)

namespace tervane::window {

namespace {

// A long text in which every place can be told from every other.
QString numbered(qsizetype length) {
  // Whole numbers are appended until the text is long enough, then the surplus is cut: for length
  // 5 the loop stops at "0,1,2," and truncate() leaves "0,1,2".
  QString text;
  for (int i = 0; text.size() < length; ++i)
    text += QString::number(i) + QLatin1Char(',');
  text.truncate(length);
  return text;
}

void key(CommandBox &box, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(&box, key, modifiers);
}

// Opens the box's context menu and picks the entry with this caption.
void fromMenu(CommandBox &box, const QString &caption) {
  // The event is sent synchronously and the popup is looked up right after, so this relies on the
  // box showing its menu without waiting in a nested event loop.
  QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5), box.mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(&box, &event);
  auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
  // A failed check here returns from this helper alone; the calling test runs on, already marked
  // as failed.
  QVERIFY(menu);
  QAction *chosen = nullptr;
  // Qt may append the shortcut to an entry's text after a tab, so the part before the tab is
  // compared. The mnemonic's ampersand stays in it, which is why callers pass "&Paste" or "Cu&t".
  for (QAction *action : menu->actions())
    if (action->text().section(QLatin1Char('\t'), 0, 0) == caption)
      chosen = action;
  QVERIFY2(chosen, qPrintable(caption));
  QVERIFY(chosen->isEnabled());
  // Triggering the action directly leaves the popup open, so it is closed by hand; otherwise the
  // next lookup of the active popup could find this one.
  chosen->trigger();
  menu->close();
}

// Both events point to the mime data on the stack, which is fine because sendEvent() returns after
// they are handled. The point lies two pixels from the right edge, past the end of a short text,
// so the drop lands after what was typed.
void drop(CommandBox &box, const QString &text) {
  QMimeData data;
  data.setText(text);
  const QPointF at(box.width() - 2, box.height() / 2.0);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&box, &enter);
  QDropEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&box, &event);
}

} // namespace

class CommandBoxTest : public QObject {
  Q_OBJECT

private slots:
  void init();
  void pastedTextIsTakenWhole_data();
  void pastedTextIsTakenWhole();
  void aShortPasteIsUndoneAsBefore();
  void aLongCommandIsClearedWhole_data();
  void aLongCommandIsClearedWhole();
  void tabOrATripleClickSelectsTheWholeLongCommand();
  void copyOfTheWholeLongCommand_data();
  void copyOfTheWholeLongCommand();
  void theCaretReachesTheWholeLongCommand_data();
  void theCaretReachesTheWholeLongCommand();
  void typingPastTheLimitKeepsTheWholeCommand();
  void textSetByCodeIsTheWholeCommand();

private:
  // Replaced by init() before every data row, so no text, selection or undo step passes from one
  // row to the next.
  std::unique_ptr<CommandBox> box_;
};

// Runs before each test function and each of its rows. The box must be exposed before it is given
// the focus and keys, and the clipboard is emptied so that a row cannot pass on text left by an
// earlier one.
void CommandBoxTest::init() {
  box_ = std::make_unique<CommandBox>();
  box_->resize(585, 21);
  box_->show();
  QVERIFY(QTest::qWaitForWindowExposed(box_.get()));
  box_->setFocus();
  QApplication::clipboard()->clear();
}

void CommandBoxTest::pastedTextIsTakenWhole_data() {
  QTest::addColumn<int>("length");
  QTest::addColumn<Action>("paste");

  const Action keys = [](CommandBox &box) { key(box, Qt::Key_V, Qt::ControlModifier); };
  const Action insertKey = [](CommandBox &box) { key(box, Qt::Key_Insert, Qt::ShiftModifier); };
  const Action menu = [](CommandBox &box) { fromMenu(box, QLineEdit::tr("&Paste")); };
  // The drop takes its text from the clipboard, so the test can prepare all four ways of pasting
  // alike.
  const Action dropped = [](CommandBox &box) { drop(box, QApplication::clipboard()->text()); };
  for (int length : {5, 1 << 20, 8 << 20}) {
    const QByteArray size = QByteArray::number(length);
    QTest::newRow("Ctrl+V, " + size) << length << keys;
    QTest::newRow("Shift+Insert, " + size) << length << insertKey;
    QTest::newRow("context menu, " + size) << length << menu;
    QTest::newRow("dropped, " + size) << length << dropped;
  }
}

void CommandBoxTest::pastedTextIsTakenWhole() {
  QFETCH(int, length);
  QFETCH(Action, paste);
  CommandBox &box = *box_;
  QTest::keyClicks(&box, QStringLiteral("AT"));
  const QString pasted = numbered(length);
  QApplication::clipboard()->setText(pasted);
  paste(box);
  QCOMPARE(box.command().size(), 2 + pasted.size());
  // Compared by QVERIFY because QCOMPARE would format millions of characters on a mismatch; the
  // size check before it gives a readable number first.
  QVERIFY(box.command() == "AT" + pasted);
  // The line edit lays out no more than it can do quickly.
  QVERIFY(box.text().size() <= CommandBox::kWholeLimit);
  // The two typed characters count towards the command as well, so a new row whose length is just
  // under the limit would not fit this expectation.
  QCOMPARE(box.holdsStretch(), length > CommandBox::kWholeLimit);
  // Typing goes on after what was pasted.
  QTest::keyClicks(&box, QStringLiteral("OK"));
  QVERIFY(box.command() == "AT" + pasted + "OK");
}

void CommandBoxTest::aShortPasteIsUndoneAsBefore() {
  CommandBox &box = *box_;
  QTest::keyClicks(&box, QStringLiteral("AT"));
  QApplication::clipboard()->setText(QStringLiteral("+CSQ"));
  key(box, Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(box.command(), QStringLiteral("AT+CSQ"));
  // The paste is an undo step of its own: undoing it leaves the typed "AT", and redo brings "+CSQ"
  // back.
  key(box, Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(box.command(), QStringLiteral("AT"));
  key(box, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  QCOMPARE(box.command(), QStringLiteral("AT+CSQ"));
}

void CommandBoxTest::aLongCommandIsClearedWhole_data() {
  QTest::addColumn<Action>("clear");
  QTest::addColumn<QString>("left"); // in the box afterwards

  QTest::newRow("Delete") << Action([](CommandBox &box) { key(box, Qt::Key_Delete); }) << QString();
  QTest::newRow("Backspace") << Action([](CommandBox &box) { key(box, Qt::Key_Backspace); })
                             << QString();
  QTest::newRow("Ctrl+X") << Action([](CommandBox &box) {
    key(box, Qt::Key_X, Qt::ControlModifier);
  }) << QString();
  QTest::newRow("a typed character")
      << Action([](CommandBox &box) { QTest::keyClicks(&box, QStringLiteral("q")); })
      << QStringLiteral("q");
  // The clipboard is changed here, after the long text has been pasted and selected, so this paste
  // replaces the whole selection.
  QTest::newRow("a short paste") << Action([](CommandBox &box) {
    QApplication::clipboard()->setText(QStringLiteral("ATZ"));
    key(box, Qt::Key_V, Qt::ControlModifier);
  }) << QStringLiteral("ATZ");
  QTest::newRow("Delete in the context menu")
      << Action([](CommandBox &box) { fromMenu(box, QLineEdit::tr("Delete")); }) << QString();
}

void CommandBoxTest::aLongCommandIsClearedWhole() {
  QFETCH(Action, clear);
  QFETCH(QString, left);
  CommandBox &box = *box_;
  QApplication::clipboard()->setText(numbered(8 << 20));
  key(box, Qt::Key_V, Qt::ControlModifier);
  key(box, Qt::Key_A, Qt::ControlModifier);
  // The line edit's own selection can cover no more than the stretch it shows, so the box has to
  // report a selection of the whole command separately.
  QVERIFY(box.wholeSelected());
  key(box, Qt::Key_Control); // a modifier pressed on its own keeps the selection
  QVERIFY(box.wholeSelected());
  clear(box);
  QCOMPARE(box.command(), left);
  QVERIFY(!box.holdsStretch());
  // Nothing of the long command is kept to undo.
  QVERIFY(!box.isUndoAvailable() || left.size() > 0);
  // Undo may take back the replacement but must not bring back the long text: after "ATZ" at most
  // 3 characters may remain, not 8388608.
  key(box, Qt::Key_Z, Qt::ControlModifier);
  QVERIFY(box.command().size() <= left.size());
}

void CommandBoxTest::tabOrATripleClickSelectsTheWholeLongCommand() {
  CommandBox &box = *box_;
  box.setCommand(numbered(100000));
  // init() has already focused the box, and setting the focus again would send no focus event; it
  // must be lost first for the Tab reason to count.
  box.clearFocus();
  box.setFocus(Qt::TabFocusReason);
  QVERIFY(box.wholeSelected());
  key(box, Qt::Key_Right);
  QVERIFY(!box.wholeSelected());
  const QPoint at(20, box.height() / 2);
  QTest::mouseDClick(&box, Qt::LeftButton, Qt::NoModifier, at);
  QVERIFY(!box.wholeSelected()); // a word
  // Qt takes this as the third click because it follows the double click at once and at the same
  // point.
  QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, at);
  QVERIFY(box.wholeSelected());
  key(box, Qt::Key_Delete);
  QCOMPARE(box.command(), QString());
}

void CommandBoxTest::copyOfTheWholeLongCommand_data() {
  QTest::addColumn<Action>("selectAll");
  QTest::addColumn<Action>("copy");

  const Action keys = [](CommandBox &box) { key(box, Qt::Key_A, Qt::ControlModifier); };
  const Action menuSelect = [](CommandBox &box) { fromMenu(box, QLineEdit::tr("Select All")); };
  const Action ctrlC = [](CommandBox &box) { key(box, Qt::Key_C, Qt::ControlModifier); };
  const Action menuCopy = [](CommandBox &box) { fromMenu(box, QLineEdit::tr("&Copy")); };
  // Cut fills the clipboard just as Copy does, and the clipboard is what the test compares, so it
  // can stand in the copy column.
  const Action menuCut = [](CommandBox &box) { fromMenu(box, QLineEdit::tr("Cu&t")); };
  QTest::newRow("Ctrl+A, Ctrl+C") << keys << ctrlC;
  QTest::newRow("menu, menu") << menuSelect << menuCopy;
  QTest::newRow("Ctrl+A, Cut in the menu") << keys << menuCut;
}

void CommandBoxTest::copyOfTheWholeLongCommand() {
  QFETCH(Action, selectAll);
  QFETCH(Action, copy);
  CommandBox &box = *box_;
  const QString command = numbered(100000);
  box.setCommand(command);
  selectAll(box);
  copy(box);
  QVERIFY(QApplication::clipboard()->text() == command);
}

void CommandBoxTest::theCaretReachesTheWholeLongCommand_data() {
  QTest::addColumn<Action>("move");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<int>("at");      // where the typed text lands
  QTest::addColumn<int>("removed"); // characters the typed text replaced

  // The command is set with the caret at its end, in a stretch of the last
  // kStretch characters; the caret is put near an end of the stretch as a
  // click there would, then moved past it.
  const int length = 100000;
  const int stretchStart = length - CommandBox::kStretch;
  const auto repeat = [](Qt::Key which, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Captured by value, since the returned lambda outlives the parameters of the call that made
    // it.
    return [=](CommandBox &box) {
      for (int i = 0; i < 10; ++i)
        key(box, which, modifiers);
    };
  };
  const auto nearStart = [](Action then) {
    return Action([=](CommandBox &box) {
      // The position counts within the stretch, so 3 means stretchStart + 3 in the command. Ten
      // steps left end at stretchStart - 7: three reach the stretch's first character and the
      // other seven need it to move.
      box.setCursorPosition(3);
      then(box);
    });
  };
  QTest::newRow("Home") << Action([](CommandBox &box) { key(box, Qt::Key_Home); }) << "H" << 0 << 0;
  QTest::newRow("Home, then End") << Action([](CommandBox &box) {
    key(box, Qt::Key_Home);
    key(box, Qt::Key_End);
  }) << "E" << length << 0;
  QTest::newRow("Left past the stretch")
      << nearStart(repeat(Qt::Key_Left)) << "L" << stretchStart - 7 << 0;
  // After Home the stretch begins at the command's start, so positions in both agree: from
  // kStretch - 3, ten steps right end at kStretch + 7.
  QTest::newRow("Right past the stretch") << Action([](CommandBox &box) {
    key(box, Qt::Key_Home);
    box.setCursorPosition(CommandBox::kStretch - 3);
    for (int i = 0; i < 10; ++i)
      key(box, Qt::Key_Right);
  }) << "R" << CommandBox::kStretch + 7 << 0;
  // Ten characters go, from stretchStart - 7 to stretchStart + 2. The Shift+Left row below selects
  // the same ten and lets the typed letter replace them.
  QTest::newRow("Backspace past the stretch")
      << nearStart(repeat(Qt::Key_Backspace)) << "B" << stretchStart - 7 << 10;
  // A selection goes on across a move of the stretch...
  QTest::newRow("Shift+Left past the stretch")
      << nearStart(repeat(Qt::Key_Left, Qt::ShiftModifier)) << "S" << stretchStart - 7 << 10;
  // ... and reaches the stretch's length from where it began.
  QTest::newRow("Shift+Home") << Action([](CommandBox &box) {
    key(box, Qt::Key_Home, Qt::ShiftModifier);
  }) << "S" << stretchStart << CommandBox::kStretch;
}

void CommandBoxTest::theCaretReachesTheWholeLongCommand() {
  QFETCH(Action, move);
  QFETCH(QString, typed);
  QFETCH(int, at);
  QFETCH(int, removed);
  CommandBox &box = *box_;
  const QString command = numbered(100000);
  box.setCommand(command);
  QVERIFY(box.holdsStretch());
  move(box);
  // Typing a letter shows where the caret really is in the command, which cursorPosition() cannot,
  // being relative to the stretch.
  QTest::keyClicks(&box, typed);
  QString expected = command;
  // Removal comes before insertion because "at" is the place left once the replaced characters are
  // gone; with 10 removed and one typed, 99991 characters remain.
  if (removed)
    expected.remove(at, removed);
  expected.insert(at, typed);
  QCOMPARE(box.command().size(), expected.size());
  QVERIFY(box.command() == expected);
}

void CommandBoxTest::typingPastTheLimitKeepsTheWholeCommand() {
  CommandBox &box = *box_;
  // A command of exactly kWholeLimit characters still fits the line edit whole; the typed "xy"
  // takes it two over.
  const QString command = numbered(CommandBox::kWholeLimit);
  box.setCommand(command);
  QVERIFY(!box.holdsStretch());
  QTest::keyClicks(&box, QStringLiteral("xy"));
  // Retried because the box may change over to a stretch after the key event has returned, once
  // the event loop runs.
  QTRY_VERIFY(box.holdsStretch());
  QVERIFY(box.text().size() <= CommandBox::kWholeLimit);
  QVERIFY(box.command() == command + "xy");
  // Back under the limit, the line edit holds it all again.
  for (int i = 0; i < 10; ++i)
    key(box, Qt::Key_Backspace);
  QTRY_VERIFY(!box.holdsStretch());
  // Of the ten Backspaces, two remove "xy" and eight the end of the original command.
  QVERIFY(box.command() == command.left(command.size() - 8));
  QCOMPARE(box.text(), box.command());
}

void CommandBoxTest::textSetByCodeIsTheWholeCommand() {
  CommandBox &box = *box_;
  box.setCommand(numbered(100000));
  QVERIFY(box.holdsStretch());
  // Replaces the whole command, not just the stretch on show; if the rest were kept, command()
  // would have 100000 - kStretch + 2 characters.
  box.setText(QStringLiteral("AT"));
  QCOMPARE(box.command(), QStringLiteral("AT"));
  QVERIFY(!box.holdsStretch());
  // A stretch is set up again, since the call above ended it and clear() has to be tried on a long
  // command too.
  box.setCommand(numbered(100000));
  box.clear();
  QCOMPARE(box.command(), QString());
}

} // namespace tervane::window

QTEST_MAIN(tervane::window::CommandBoxTest)
#include "command_box_test.moc"
