// The command box of the real window over the fake component: Up and Down
// bring back the commands Send wrote (a long one whole), and the context
// menu's console entries write one control character each, and its Send
// Break puts the line in a break for a quarter of a second, only while the
// box is enabled and only to an open port.
#include <algorithm>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QtTest>

#include "window/command_box.h"
#include "window_session.h"

using tervane::window::CommandBox;
using tervane::window::test::Session;

namespace {

const QStringList kConsoleEntries = {QStringLiteral("Send Ctrl+C"), QStringLiteral("Send Ctrl+D"),
                                     QStringLiteral("Send Ctrl+Z"), QStringLiteral("Send Esc")};

CommandBox *commandBox(Session &s) { return s.get<CommandBox>("edtSerialCommand"); }

// Opens the box's context menu as the menu key does; null if none opened.
QMenu *openMenu(CommandBox *box) {
  QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                          box->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(box, &event);
  return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

QAction *entry(QMenu *menu, const QString &caption) {
  for (QAction *action : menu->actions())
    if (action->text().section(QLatin1Char('\t'), 0, 0) == caption)
      return action;
  return nullptr;
}

// Replaces what the box holds, as the user does, and clicks Send.
void send(Session &s, const QString &command) {
  CommandBox *box = commandBox(s);
  QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(box, Qt::Key_Delete);
  QTest::keyClicks(box, command);
  s.click("btnSerialSend");
}

void key(CommandBox *box, Qt::Key which) { QTest::keyClick(box, which); }

} // namespace

class CommandLineTest : public QObject {
  Q_OBJECT

private slots:
  void upAndDownStepThroughTheCommandsSent();
  void aLongCommandIsRecalledWholeAndSentWhole();
  void consoleEntriesFollowTheLineEditsOwn();
  void sendBreakHoldsABreakForAQuarterOfASecond();
  void aConsoleEntrySendsItsCharacterAlone_data();
  void aConsoleEntrySendsItsCharacterAlone();
  void consoleEntriesSendNothingWithThePortClosed();
  void theMenuGoesWithTheDisabledBox();
};

void CommandLineTest::upAndDownStepThroughTheCommandsSent() {
  Session s;
  QVERIFY(s.show());
  s.open();
  s.tick();
  CommandBox *box = commandBox(s);
  for (const char *command : {"AT", " ATI ", "AT+GMR", "AT"})
    send(s, QString::fromLatin1(command));
  s.click("btnDisconnect");
  s.tick();
  send(s, QStringLiteral("not sent, the port is closed"));
  QCOMPARE(s.comm.outputs.size(), std::size_t{4});

  send(s, QStringLiteral("AT+C")); // being typed
  key(box, Qt::Key_Up);
  QCOMPARE(box->command(), QStringLiteral("AT"));
  QCOMPARE(box->cursorPosition(), 2);
  key(box, Qt::Key_Up);
  QCOMPARE(box->command(), QStringLiteral("AT+GMR"));
  key(box, Qt::Key_Up);
  QCOMPARE(box->command(), QStringLiteral("ATI")); // as it was sent
  key(box, Qt::Key_Up);
  QCOMPARE(box->command(), QStringLiteral("ATI"));
  key(box, Qt::Key_Down);
  key(box, Qt::Key_Down);
  QCOMPARE(box->command(), QStringLiteral("AT"));
  key(box, Qt::Key_Down);
  QCOMPARE(box->command(), QStringLiteral("AT+C"));
  key(box, Qt::Key_Down);
  QCOMPARE(box->command(), QStringLiteral("AT+C"));
  // The keys reach nothing else: no port call, nothing in the area.
  QCOMPARE(s.comm.outputs.size(), std::size_t{4});
  s.tick();
  QCOMPARE(s.incoming()->text(), QString());
}

void CommandLineTest::aLongCommandIsRecalledWholeAndSentWhole() {
  QString command;
  for (int i = 0; command.size() <= (1 << 20); ++i)
    command += QString::number(i) + QLatin1Char(',');
  Session s;
  QVERIFY(s.show());
  s.open();
  s.tick();
  CommandBox *box = commandBox(s);
  QGuiApplication::clipboard()->setText(command);
  box->setFocus();
  QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
  s.click("btnSerialSend");
  send(s, QStringLiteral("ATI"));

  key(box, Qt::Key_Up);
  QCOMPARE(box->command().size(), command.size());
  QVERIFY(box->command() == command);
  // Held as a pasted one is: the line edit shows only a part of it.
  QVERIFY(box->holdsStretch());
  QVERIFY(box->text().size() <= CommandBox::kWholeLimit);
  QTest::keyClicks(box, QStringLiteral("!"));
  s.click("btnSerialSend");
  QVERIFY(s.comm.outputs.back() == command.toStdString() + "!\r\n");
  key(box, Qt::Key_Up);
  QCOMPARE(box->command(), QStringLiteral("ATI"));
  key(box, Qt::Key_Down);
  QVERIFY(box->command() == command + "!");
}

void CommandLineTest::consoleEntriesFollowTheLineEditsOwn() {
  Session s;
  QVERIFY(s.show());
  s.tick();
  QMenu *menu = openMenu(commandBox(s));
  QVERIFY(menu);
  const QList<QAction *> actions = menu->actions();
  QVERIFY(actions.size() > kConsoleEntries.size() + 1);
  const QStringList ours = QStringList{QStringLiteral("Send Break")} + kConsoleEntries;
  QStringList last;
  for (qsizetype i = actions.size() - ours.size(); i < actions.size(); ++i)
    last << actions[i]->text();
  QCOMPARE(last, ours);
  QVERIFY(actions[actions.size() - ours.size() - 1]->isSeparator());
  QVERIFY(entry(menu, QLineEdit::tr("&Paste"))); // the line edit's own are still there
  menu->close();
}

void CommandLineTest::sendBreakHoldsABreakForAQuarterOfASecond() {
  Session s;
  QVERIFY(s.show());
  s.tick();
  auto breaks = [&] {
    return std::count_if(s.comm.log.begin(), s.comm.log.end(),
                         [](const std::string &call) { return call.starts_with("SetBreak"); });
  };
  auto chooseBreak = [&] {
    QMenu *menu = openMenu(commandBox(s));
    QVERIFY(menu);
    QAction *action = entry(menu, QStringLiteral("Send Break"));
    QVERIFY(action);
    action->trigger();
    menu->close();
  };
  chooseBreak(); // closed: nothing
  QTest::qWait(300);
  QCOMPARE(breaks(), 0);

  s.open();
  s.tick();
  s.comm.log.clear();
  QElapsedTimer held;
  held.start();
  chooseBreak();
  QCOMPARE(s.comm.log, std::vector<std::string>{"SetBreak(true)"});
  QVERIFY(s.comm.breakOn);
  // The loop runs on while the line is in the break; the timer ends it.
  QTRY_VERIFY_WITH_TIMEOUT(!s.comm.breakOn, 5000);
  QVERIFY2(held.elapsed() >= 200, qPrintable(QString::number(held.elapsed())));
  QCOMPARE(s.comm.log, (std::vector<std::string>{"SetBreak(true)", "SetBreak(false)"}));
  QVERIFY(s.comm.outputs.empty());
}

void CommandLineTest::aConsoleEntrySendsItsCharacterAlone_data() {
  QTest::addColumn<QString>("caption");
  QTest::addColumn<int>("code");
  const int codes[] = {0x03, 0x04, 0x1a, 0x1b};
  for (qsizetype i = 0; i < kConsoleEntries.size(); ++i)
    QTest::newRow(qPrintable(kConsoleEntries[i])) << kConsoleEntries[i] << codes[i];
}

void CommandLineTest::aConsoleEntrySendsItsCharacterAlone() {
  QFETCH(QString, caption);
  QFETCH(int, code);
  Session s;
  QVERIFY(s.show());
  s.open(); // with CR/LF, the default terminator
  s.tick();
  CommandBox *box = commandBox(s);
  QTest::keyClicks(box, QStringLiteral("  AT  "));
  QMenu *menu = openMenu(box);
  QVERIFY(menu);
  QAction *action = entry(menu, caption);
  QVERIFY(action);
  QVERIFY(action->isEnabled());
  action->trigger();
  menu->close();
  QCOMPARE(s.comm.outputs, std::vector<std::string>{std::string(1, static_cast<char>(code))});
  QCOMPARE(box->command(), QStringLiteral("  AT  ")); // untouched, and not kept for recall
  key(box, Qt::Key_Up);
  QCOMPARE(box->command(), QStringLiteral("  AT  "));
}

void CommandLineTest::consoleEntriesSendNothingWithThePortClosed() {
  Session s;
  QVERIFY(s.show());
  s.tick();
  QVERIFY(commandBox(s)->isEnabled());
  for (const QString &caption : kConsoleEntries) {
    QMenu *menu = openMenu(commandBox(s));
    QVERIFY(menu);
    QAction *action = entry(menu, caption);
    QVERIFY(action);
    action->trigger();
    menu->close();
  }
  QVERIFY(s.comm.outputs.empty());
}

void CommandLineTest::theMenuGoesWithTheDisabledBox() {
  Session s;
  QVERIFY(s.show());
  s.open();
  s.tick();
  CommandBox *box = commandBox(s);
  QPointer<QMenu> menu = openMenu(box);
  QVERIFY(menu);
  QPointer<QAction> action = entry(menu, kConsoleEntries[0]);
  QVERIFY(action);

  // A line error arrives while the menu is open: the tick disables the box,
  // and the menu goes with it.
  s.comm.raise(1004);
  s.tick();
  QVERIFY(!box->isEnabled());
  QVERIFY(!menu || !menu->isVisible());
  if (action)
    action->trigger(); // an entry still reachable does nothing
  QVERIFY(s.comm.outputs.empty());
  QTRY_VERIFY(!menu);

  // While disabled the box opens no menu.
  QCOMPARE(openMenu(box), nullptr);
  QVERIFY(s.comm.outputs.empty());
}

QTEST_MAIN(CommandLineTest)
#include "command_line_test.moc"
