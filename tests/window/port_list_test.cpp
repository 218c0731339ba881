// The Port list's tooltips: read when the list opens and only then, afresh
// each time; in the window, from the mapping and the device behind it; shown
// as plain text whatever they hold, and cut when very long.
#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <string>

#include <QAbstractItemView>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

#include "fakes/pty.h"
#include "window/port_list.h"
#include "window_session.h"

namespace tervane::window {

namespace {

// What the tooltip label shows for a tooltip text: Qt takes a text that
// looks like markup for rich text, and shows anything else as it is.
QString shownText(const QString &tip) {
  if (!Qt::mightBeRichText(tip))
    return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText();
}

QString shownToolTip(const PortList &list, int item) {
  return shownText(list.itemData(item, Qt::ToolTipRole).toString());
}

// Hovers the open list's item as the mouse would, and returns the tooltip
// label Qt shows for it (null if none).
QLabel *hover(PortList &list, int item) {
  QAbstractItemView *view = list.view();
  const QPoint at = view->visualRect(view->model()->index(item, 0)).center();
  QHelpEvent event(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
  QApplication::sendEvent(view->viewport(), &event);
  for (QWidget *widget : QApplication::topLevelWidgets())
    if (widget->objectName() == QLatin1String("qtooltip_label") && widget->isVisible())
      return qobject_cast<QLabel *>(widget);
  return nullptr;
}

QString shownText(const QLabel &tip) {
  if (tip.textFormat() == Qt::PlainText)
    return tip.text();
  return shownText(tip.text());
}

// Tells whether anything opened a file since the watch began.
class OpenWatch {
public:
  explicit OpenWatch(const QString &path)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        watch_(::inotify_add_watch(fd_, path.toLocal8Bit().constData(), IN_OPEN | IN_ACCESS)) {}
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch &) = delete;
  OpenWatch &operator=(const OpenWatch &) = delete;

  bool valid() const { return fd_ >= 0 && watch_ >= 0; }
  bool opened() const {
    alignas(inotify_event) char buffer[4096];
    return ::read(fd_, buffer, sizeof buffer) > 0;
  }

private:
  int fd_;
  int watch_;
};

} // namespace

class PortListTest : public QObject {
  Q_OBJECT

private slots:
  void tooltipsAreReadEachTimeTheListOpens();
  void portNumber_data();
  void portNumber();
  void windowDescribesTheMappedDevices();
  void outsideTextIsShownAsItIs_data();
  void outsideTextIsShownAsItIs();
  void windowShowsAMappingThatLooksLikeMarkupAsItIs();
};

void PortListTest::tooltipsAreReadEachTimeTheListOpens() {
  PortList list;
  list.addItems({QStringLiteral("COM1"), QStringLiteral("COM5"), QStringLiteral("COM16")});
  std::map<std::int16_t, int> reads;
  std::string state = "present";
  list.setDescriber([&](std::int16_t port) {
    ++reads[port];
    return "COM" + std::to_string(port) + " " + state;
  });
  list.show();
  QVERIFY(QTest::qWaitForWindowExposed(&list));
  QVERIFY2(reads.empty(), "nothing is read before the list opens");
  QVERIFY(list.itemData(1, Qt::ToolTipRole).toString().isEmpty());

  list.showPopup();
  QVERIFY(list.view()->isVisible());
  QCOMPARE(shownToolTip(list, 0), QStringLiteral("COM1 present"));
  QCOMPARE(shownToolTip(list, 1), QStringLiteral("COM5 present"));
  QCOMPARE(shownToolTip(list, 2), QStringLiteral("COM16 present"));
  QCOMPARE(reads, (std::map<std::int16_t, int>{{1, 1}, {5, 1}, {16, 1}}));
  list.hidePopup();

  // An adapter unplugged while the list was shut.
  state = "not present";
  list.showPopup();
  QCOMPARE(shownToolTip(list, 1), QStringLiteral("COM5 not present"));
  QCOMPARE(reads[5], 2);
  list.hidePopup();
}

void PortListTest::portNumber_data() {
  QTest::addColumn<QString>("item");
  QTest::addColumn<int>("port");
  QTest::newRow("first") << "COM1" << 1;
  QTest::newRow("last") << "COM16" << 16;
  QTest::newRow("zero") << "COM0" << 0;
  QTest::newRow("past the last") << "COM17" << 0;
  QTest::newRow("leading zero") << "COM07" << 0;
  QTest::newRow("no number") << "COM" << 0;
  QTest::newRow("other text") << "LPT1" << 0;
}

void PortListTest::portNumber() {
  QFETCH(QString, item);
  QFETCH(int, port);
  QCOMPARE(PortList::portNumber(item), port);
}

void PortListTest::windowDescribesTheMappedDevices() {
  port::test::Pty pty;
  const QString missing = QStringLiteral("/nonexistent/tervane-port-list-test");
  qputenv("TERVANE_COM1", QByteArray::fromStdString(pty.slavePath()));
  qputenv("TERVANE_COM2", missing.toUtf8());
  test::Session s;
  QVERIFY(s.show());
  auto *list = s.get<PortList>("cboPort");
  QCOMPARE(list->count(), 16);
  list->showPopup();
  QCOMPARE(shownToolTip(*list, 0),
           QString::fromStdString("TERVANE_COM1=" + pty.slavePath() + ": pseudo-terminal"));
  QCOMPARE(shownToolTip(*list, 1), "TERVANE_COM2=" + missing + ": not present");
  QVERIFY(shownToolTip(*list, 4).startsWith(QStringLiteral("/dev/ttyUSB0: ")));
  list->hidePopup();
  qunsetenv("TERVANE_COM1");
  qunsetenv("TERVANE_COM2");
}

void PortListTest::outsideTextIsShownAsItIs_data() {
  QTest::addColumn<QString>("described"); // %1 stands for a file to watch
  QTest::addColumn<QString>("shown");     // empty: as described

  // A USB device names itself: its strings are whatever it says.
  QTest::newRow("an image") << "/dev/ttyUSB0: <img src=\"%1\">, serial 1" << QString();
  QTest::newRow("markup") << "/dev/ttyUSB0: <b>Bold</b> & <i>co</i>, serial &lt;1&gt;" << QString();
  QTest::newRow("a table") << "<table><tr><td><img src='%1'></td></tr></table>" << QString();
  QTest::newRow("spaces and a line break")
      << "  /dev/ttyUSB0:  two  spaces\nnext line " << QString();
  QTest::newRow("plain") << "/dev/ttyUSB0: FTDI FT232R USB UART, serial A1B2C3D4" << QString();
  // Cut, keeping the start and what is there.
  const QString name(1000, QLatin1Char('h'));
  QTest::newRow("very long") << "TERVANE_COM1=" + name + ": not present"
                             << "TERVANE_COM1=" + name.left(115) + QChar(0x2026) + name.left(114) +
                                    ": not present";
}

void PortListTest::outsideTextIsShownAsItIs() {
  QFETCH(QString, described);
  QFETCH(QString, shown);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString probe = dir.filePath(QStringLiteral("probe.png"));
  QFile file(probe);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.close();
  if (described.contains(QLatin1String("%1")))
    described = described.arg(probe);
  if (shown.isEmpty())
    shown = described;

  PortList list;
  list.addItems({QStringLiteral("COM5")});
  list.setDescriber([&](std::int16_t) { return described.toStdString(); });
  list.show();
  QVERIFY(QTest::qWaitForWindowExposed(&list));
  OpenWatch watch(probe);
  QVERIFY(watch.valid());
  list.showPopup();
  const QLabel *tip = hover(list, 0);
  QVERIFY(tip);
  QVERIFY2(!watch.opened(), "a file named in a tooltip was opened");
  QCOMPARE(shownText(*tip), shown);
  QCOMPARE(shownToolTip(list, 0), shown);
  list.hidePopup();
}

void PortListTest::windowShowsAMappingThatLooksLikeMarkupAsItIs() {
  // /dev/zero would be read until memory runs out; a file of our own shows
  // whether anything is read at all.
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString probe = dir.filePath(QStringLiteral("probe"));
  QFile file(probe);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.close();
  const QString mapping = "<img src=\"" + probe + "\">";
  qputenv("TERVANE_COM1", mapping.toUtf8());
  test::Session s;
  QVERIFY(s.show());
  auto *list = s.get<PortList>("cboPort");
  OpenWatch watch(probe);
  QVERIFY(watch.valid());
  list->showPopup();
  const QLabel *tip = hover(*list, 0);
  QVERIFY(tip);
  QVERIFY2(!watch.opened(), "the file a mapping names in markup was opened");
  QCOMPARE(shownText(*tip), "TERVANE_COM1=" + mapping + ": not present");
  list->hidePopup();
  qunsetenv("TERVANE_COM1");
}

} // namespace tervane::window

QTEST_MAIN(tervane::window::PortListTest)
#include "port_list_test.moc"
