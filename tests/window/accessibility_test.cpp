// What a screen reader is told about the window: every control has a name,
// the lists are named after their captions, and the status labels keep fixed
// names ("Port state", "Line settings", "Last error") while their values
// reach the reader as descriptions that follow each tick. Read through
// QAccessible, as the platform's bridge reads them.
#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <cerrno>

#include "window/main_window.h"
#include "window_session.h"

using tervane::port::PortError;
using tervane::window::MainWindow;
using tervane::window::test::Session;

namespace {

QString accessibleText(QObject *object, QAccessible::Text which) {
  QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
  return iface ? iface->text(which) : QStringLiteral("<no accessible interface>");
}

// The window and every control it places: its own children and those of its
// frames. (Parts that Qt makes inside a control, such as scroll bars, are
// the control's business.)
QList<QWidget *> controls(QWidget *window) {
  QList<QWidget *> found{window};
  for (QWidget *child : window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
    found << child;
    if (qobject_cast<QGroupBox *>(child))
      found << child->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
  }
  return found;
}

// Every control's name, for the reader.
const QHash<QString, QString> kNames{
    {"frmMain", "Tervane"},
    {"Frame1", "Com Port Settings"},
    {"Frame6", "Serial Status"},
    {"lblPort", "Port"},
    {"lblBaud", "Baud Rate"},
    {"lblParity", "Parity"},
    {"lblDataBits", "Data Bits"},
    {"lblStopBits", "Stop Bits"},
    {"lblFlowControl", "Flow Control"},
    {"lblInTerm", "Input Terminator"},
    {"lblOutTerm", "Output Terminator"},
    {"lblDTR", "DTR"},
    {"lblRTS", "RTS"},
    {"cboPort", "Port"},
    {"cboBaudRate", "Baud Rate"},
    {"cboParity", "Parity"},
    {"cboDataBits", "Data Bits"},
    {"cboStopBits", "Stop Bits"},
    {"cboFlowControl", "Flow Control"},
    {"cboInputTerminator", "Input Terminator"},
    {"cboOutputTerminator", "Output Terminator"},
    {"cboDTR", "DTR"},
    {"cboRTS", "RTS"},
    {"lblSerial", "Port state"},
    {"lblSerialSettings", "Line settings"},
    {"lblSerialLastError", "Last error"},
    {"btnConnect", "Open Connection"},
    {"btnDisconnect", "Close Connection"},
    {"edtSerialCommand", "Command"},
    {"btnSerialSend", "Send"},
    {"mmoSerialIncoming", "Received text"},
};

using Setup = std::function<void(Session &)>;

} // namespace

Q_DECLARE_METATYPE(Setup)

class AccessibilityTest : public QObject {
  Q_OBJECT

private slots:
  void names_data();
  void names();
  void statusReadings_data();
  void statusReadings();
};

void AccessibilityTest::names_data() {
  QTest::addColumn<QString>("control");
  Session s;
  for (QWidget *w : controls(&s.window))
    QTest::newRow(qPrintable(w->objectName())) << w->objectName();
}

void AccessibilityTest::names() {
  QFETCH(QString, control);
  Session s;
  QVERIFY(s.show());
  QWidget *w =
      control == s.window.objectName() ? &s.window : s.window.findChild<QWidget *>(control);
  QVERIFY(w);
  // On Linux Qt gives a list's current item as its accessible name, and the
  // reader takes the list's name from the caption it is labelled by.
  QString name = accessibleText(w, QAccessible::Name);
  QVERIFY2(!name.trimmed().isEmpty(), "a control without a name is only its role to a reader");
  if (qobject_cast<QComboBox *>(w)) {
    QCOMPARE(w->accessibleName(), kNames.value(control));
    name = QString();
    const auto labels = QAccessible::queryAccessibleInterface(w)->relations(QAccessible::Label);
    for (const auto &[label, relation] : labels)
      if (qobject_cast<QLabel *>(label->object()))
        name = label->text(QAccessible::Name);
  }
  QVERIFY2(kNames.contains(control), qPrintable("a control this test does not know: " + name));
  QCOMPARE(name, kNames.value(control));
}

void AccessibilityTest::statusReadings_data() {
  QTest::addColumn<Setup>("setup");
  QTest::addColumn<QString>("portState");
  QTest::addColumn<QString>("lineSettings");
  QTest::addColumn<QString>("lastError");

  QTest::newRow("closed") << Setup([](Session &) {}) << "Serial port currently closed"
                          << "9600,N,8,1"
                          << "No errors";
  QTest::newRow("open") << Setup([](Session &s) { s.click("btnConnect"); })
                        << "Serial port currently open on COM1"
                        << "9600,N,8,1"
                        << "No errors";
  QTest::newRow("open failed") << Setup([](Session &s) {
    s.comm.failNth("SetPortOpen(true)", 0, PortError{ENOENT, "No such file or directory"});
    s.click("btnConnect");
  }) << "Serial port currently closed"
                               << "9600,N,8,1"
                               << "2 - No such file or directory";
  QTest::newRow("device gone") << Setup([](Session &s) {
    s.click("btnConnect");
    s.tick();
    s.comm.loseDevice();
  }) << "Serial port currently closed"
                               << "9600,N,8,1"
                               << "Device disconnected; opens again when it returns";
}

void AccessibilityTest::statusReadings() {
  QFETCH(Setup, setup);
  QFETCH(QString, portState);
  QFETCH(QString, lineSettings);
  QFETCH(QString, lastError);

  Session s;
  s.comm.settings = "9600,N,8,1";
  QVERIFY(s.show());
  // Before the first tick the labels are empty, and so is what a reader hears.
  for (const char *status : {"lblSerial", "lblSerialSettings", "lblSerialLastError"})
    QCOMPARE(accessibleText(s.label(status), QAccessible::Description), QString());

  setup(s);
  s.tick();
  const struct {
    const char *label, *name;
    QString value;
  } readings[] = {{"lblSerial", "Port state", portState},
                  {"lblSerialSettings", "Line settings", lineSettings},
                  {"lblSerialLastError", "Last error", lastError}};
  for (const auto &r : readings) {
    QCOMPARE(s.label(r.label)->text(), r.value); // what the screen shows
    QCOMPARE(accessibleText(s.label(r.label), QAccessible::Name), QString::fromLatin1(r.name));
    QCOMPARE(accessibleText(s.label(r.label), QAccessible::Description), r.value);
  }
}

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
