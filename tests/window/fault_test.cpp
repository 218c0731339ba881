// The main window on Qt's event loop under faults: the device going away
// while data streams in and a long send waits, a line held by XOFF from the
// other end, and a flood of line events. The window drives the real serial
// port component on a pseudo-terminal (or, for the flood, a fake that never
// stops reporting); the incoming text is read back as a user copies it, with
// select-all and copy, whatever widget shows it.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <string>

#include "fake_component.h"
#include "fakes/counting_comm.h"
#include "fakes/numbered_lines.h"
#include "fakes/pty.h"
#include "incoming/incoming_view.h"
#include "link/line_break_folder.h"
#include "port/serial_comm.h"
#include "window/main_window.h"

using tervane::port::SerialComm;
using tervane::port::test::DeviceLink;
using tervane::port::test::Pty;
using tervane::window::MainWindow;

namespace {

constexpr int kPatienceMs = 15000;

double cpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::string lines(std::size_t first, std::size_t count) {
  return tervane::test::numberedLines(first, count, tervane::test::kEveryUtf8Length);
}

QString folded(const std::string &text) {
  tervane::link::LineBreakFolder folder;
  return QString::fromStdString(folder.fold(text));
}

// What the window's controls are found by, whatever their class.
template <class W = QWidget> W *control(QWidget &window, const char *name) {
  W *w = window.findChild<W *>(QString::fromLatin1(name));
  if (!w)
    qFatal("no control %s", name);
  return w;
}

QString labelText(QWidget &window, const char *name) {
  return control<QLabel>(window, name)->text();
}

// The incoming area's text as the device sent it, once a copy as a user
// would make it shows the mark Open Connection left first (a copy without it
// reads as such). The copy also holds a device loss's mark, as a line of its
// own wherever in a line it fell, so the text itself is read from the area.
QString incomingText(QWidget &window) {
  QWidget *area = control(window, "mmoSerialIncoming");
  area->setFocus();
  QApplication::clipboard()->clear();
  QTest::keyClick(area, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(area, Qt::Key_C, Qt::ControlModifier);
  const QString copied = QApplication::clipboard()->text();
  static const QRegularExpression opened(
      QStringLiteral("^COM1 opened 9600,N,8,1 at \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\n"));
  if (!opened.match(copied).hasMatch())
    return QStringLiteral("(no open mark) ") + copied;
  return qobject_cast<tervane::incoming::IncomingView *>(area)->text();
}

void click(QWidget &window, const char *button) {
  QTest::mouseClick(control<QPushButton>(window, button), Qt::LeftButton);
}

// A click that waits its turn in the event queue, as one from the window
// system does, instead of being delivered on the spot.
void postClick(QWidget &window, const char *button) {
  QPushButton *b = control<QPushButton>(window, button);
  const QPointF at = QPointF(b->rect().center());
  const QPointF global = QPointF(b->mapToGlobal(b->rect().center()));
  QCoreApplication::postEvent(b, new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                 Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(b, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                 Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// Writes everything, letting the window's loop run while the line is full.
bool feed(Pty &pty, std::string_view bytes) {
  QDeadlineTimer patience(kPatienceMs);
  while (!bytes.empty() && !patience.hasExpired()) {
    bytes.remove_prefix(pty.writeSome(bytes));
    QTest::qWait(2);
  }
  return bytes.empty();
}

// The real component on COM1, mapped to a symlink that points at a pty.
struct Session {
  Pty pty;
  DeviceLink device;
  SerialComm port;
  tervane::fakes::CountingComm<SerialComm> comm{port};
  MainWindow window{comm, comm};

  bool start() {
    if (!pty.ok() || !device.pointTo(pty.slavePath()))
      return false;
    qputenv("TERVANE_COM1", QByteArray::fromStdString(device.path()));
    window.show();
    return QTest::qWaitForWindowExposed(&window);
  }
  ~Session() { qunsetenv("TERVANE_COM1"); }
};

// A fake component whose line reports errors without end: its descriptor is
// always readable, and every read raises a line event.
class FloodingComponent : public tervane::window::test::FakeComponent {
public:
  FloodingComponent() {
    int fds[2];
    if (::pipe(fds) == 0) {
      readEnd_.reset(fds[0]);
      writeEnd_.reset(fds[1]);
      (void)!::write(writeEnd_.get(), "x", 1);
    }
  }
  tervane::port::IoWatch watch() const override { return {readEnd_.get(), true, false}; }
  void onReadable() override {
    ++floods;
    raise(floods % 2 ? tervane::port::kEventFrame : tervane::port::kEventRxParity);
  }
  Result<std::int16_t> InBufferCount() const override {
    ++ticks; // the tick asks this once, first thing in taking received text
    return FakeComponent::InBufferCount();
  }

  long floods = 0;
  mutable int ticks = 0;

private:
  tervane::port::UniqueFd readEnd_, writeEnd_;
};

} // namespace

class WindowFaultTest : public QObject {
  Q_OBJECT

private slots:
  void deviceLostWhileStreamingAndSending();
  void lineHeldByXoff();
  void floodOfLineEvents();
};

void WindowFaultTest::deviceLostWhileStreamingAndSending() {
  Session s;
  QVERIFY(s.start());
  click(s.window, "btnConnect");
  QTRY_COMPARE(labelText(s.window, "lblSerial"),
               QStringLiteral("Serial port currently open on COM1"));

  // A long send the device side never reads.
  control<QLineEdit>(s.window, "edtSerialCommand")->setText(QString(30000, QLatin1Char('S')));
  for (int i = 0; i < 8; ++i)
    click(s.window, "btnSerialSend");
  QVERIFY(s.port.watch().write);

  const std::string before = lines(0, 3000);
  QVERIFY(feed(s.pty, before));
  QTRY_COMPARE_WITH_TIMEOUT(incomingText(s.window), folded(before), kPatienceMs);

  // More streams in, and the device goes in the middle of it. What the
  // driver had not yet handed over when the line hung up is lost with it.
  const std::string during = lines(3000, 3000);
  QVERIFY(feed(s.pty, std::string_view(during).substr(0, during.size() / 2)));
  s.pty.closeMaster();
  QTRY_COMPARE(labelText(s.window, "lblSerialLastError"),
               QStringLiteral("Device disconnected; opens again when it returns"));
  QTRY_COMPARE(labelText(s.window, "lblSerial"), QStringLiteral("Serial port currently closed"));
  QVERIFY(!control<QPushButton>(s.window, "btnSerialSend")->isEnabled());

  QTest::qWait(300); // a tick to bring in the last text taken
  const QString shown = incomingText(s.window);
  QVERIFY2(shown.startsWith(folded(before)), "text received before the loss is missing");
  QVERIFY2(folded(during).startsWith(shown.mid(folded(before).size())),
           "what came during the loss is out of order or changed");

  // No busy loop: no timer wakes the component while it waits for the
  // device (only a change at the device's path does, such as another
  // program's pseudo-terminal taking the lost one's number), and the process
  // idles.
  const int checks = s.comm.count("onPeriodicCheck");
  const int writes = s.comm.count("onWritable");
  const double cpuBefore = cpuSeconds();
  QTest::qWait(1000);
  const double spent = cpuSeconds() - cpuBefore;
  QCOMPARE(s.comm.count("onPeriodicCheck"), checks);
  QCOMPARE(s.comm.count("onWritable"), writes);
  QVERIFY2(spent < 0.5, qPrintable(QStringLiteral("%1 s of CPU in 1 s after the loss").arg(spent)));
  QCOMPARE(incomingText(s.window), shown);

  // The device comes back under the same name.
  Pty back;
  QVERIFY(back.ok());
  QVERIFY(s.device.pointTo(back.slavePath()));
  click(s.window, "btnConnect");
  QTRY_COMPARE(labelText(s.window, "lblSerial"),
               QStringLiteral("Serial port currently open on COM1"));
  QTRY_COMPARE(labelText(s.window, "lblSerialLastError"), QStringLiteral("No errors"));
  QVERIFY(back.write("back\r\n"));
  QTRY_VERIFY_WITH_TIMEOUT(incomingText(s.window).endsWith(QStringLiteral("back\n")), kPatienceMs);
}

void WindowFaultTest::lineHeldByXoff() {
  Session s;
  QVERIFY(s.start());
  QComboBox *flow = control<QComboBox>(s.window, "cboFlowControl");
  flow->setCurrentIndex(flow->findText(QStringLiteral("XOn/XOff")));
  click(s.window, "btnConnect");
  QTRY_COMPARE(labelText(s.window, "lblSerial"),
               QStringLiteral("Serial port currently open on COM1"));

  // XOFF from the other end, then a byte that shows it has been acted on.
  auto hold = [&](const char *marker) {
    QVERIFY(s.pty.write(std::string("\x13") + marker));
    QTRY_VERIFY_WITH_TIMEOUT(incomingText(s.window).endsWith(QLatin1String(marker)), kPatienceMs);
  };
  hold("z");

  std::string command;
  for (int i = 0; command.size() < 30000; ++i)
    command += "C" + std::to_string(i);
  control<QLineEdit>(s.window, "edtSerialCommand")->setText(QString::fromStdString(command));
  std::string expected;
  for (int i = 0; i < 5; ++i) {
    click(s.window, "btnSerialSend");
    expected += command + "\r\n";
  }
  QVERIFY(s.port.watch().write);
  QTest::qWait(300);
  QCOMPARE(s.pty.readAvailable(), std::string());

  // The window goes on receiving and ticking while the line is held.
  QVERIFY(s.pty.write("while held\r\n"));
  QTRY_VERIFY_WITH_TIMEOUT(incomingText(s.window).endsWith(QStringLiteral("while held\n")),
                           kPatienceMs);
  QCOMPARE(labelText(s.window, "lblSerialLastError"), QStringLiteral("No errors"));

  // XON: the whole of it arrives, in order.
  QVERIFY(s.pty.write("\x11"));
  std::string got;
  QDeadlineTimer patience(kPatienceMs);
  while (got.size() < expected.size() && !patience.hasExpired()) {
    QTest::qWait(5);
    got += s.pty.readAvailable();
  }
  QVERIFY2(
      got == expected,
      qPrintable(
          QStringLiteral("%1 of %2 bytes arrived intact").arg(got.size()).arg(expected.size())));

  // Held again with a send waiting: Close Connection does not wait for it.
  hold("y");
  click(s.window, "btnSerialSend");
  QVERIFY(s.port.watch().write);
  click(s.window, "btnDisconnect");
  QVERIFY(!s.port.PortOpen().value());
  QTRY_COMPARE(labelText(s.window, "lblSerial"), QStringLiteral("Serial port currently closed"));

  // And nor does closing the window.
  click(s.window, "btnConnect");
  QTRY_COMPARE(labelText(s.window, "lblSerial"),
               QStringLiteral("Serial port currently open on COM1"));
  hold("x");
  click(s.window, "btnSerialSend");
  QVERIFY(s.port.watch().write);
  QVERIFY(s.window.close());
  QVERIFY(!s.port.PortOpen().value());
}

void WindowFaultTest::floodOfLineEvents() {
  FloodingComponent comm;
  MainWindow window{comm, comm};
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  click(window, "btnConnect");

  // Ticks keep coming while the line never stops reporting.
  const int ticks = comm.ticks;
  QTRY_VERIFY_WITH_TIMEOUT(comm.ticks >= ticks + 8, kPatienceMs);
  QVERIFY2(comm.floods > 1000, qPrintable(QStringLiteral("only %1 line events").arg(comm.floods)));
  const QString error = labelText(window, "lblSerialLastError");
  QVERIFY2(error == QStringLiteral("Framing Error") || error == QStringLiteral("Parity Error"),
           qPrintable(error));

  // A click waits its turn behind the flood and is still handled.
  const auto closed = [&] {
    return std::count(comm.log.begin(), comm.log.end(), "SetPortOpen(false)");
  };
  const auto closesBefore = closed();
  postClick(window, "btnDisconnect");
  QTRY_VERIFY_WITH_TIMEOUT(closed() > closesBefore, kPatienceMs);
  qInfo("%ld line events, %d ticks", comm.floods, comm.ticks - ticks);
}

QTEST_MAIN(WindowFaultTest)
#include "fault_test.moc"
