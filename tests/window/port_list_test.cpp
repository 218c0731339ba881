// The Port list's tooltips: read when the list opens and only then, afresh
// each time; in the window, from the mapping and the device behind it.
#include <map>
#include <string>

#include <QAbstractItemView>
#include <QtTest>

#include "fakes/pty.h"
#include "window/port_list.h"
#include "window_session.h"

namespace tervane::window {

class PortListTest : public QObject {
  Q_OBJECT

private slots:
  void tooltipsAreReadEachTimeTheListOpens();
  void portNumber_data();
  void portNumber();
  void windowDescribesTheMappedDevices();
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
  QCOMPARE(list.itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("COM1 present"));
  QCOMPARE(list.itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("COM5 present"));
  QCOMPARE(list.itemData(2, Qt::ToolTipRole).toString(), QStringLiteral("COM16 present"));
  QCOMPARE(reads, (std::map<std::int16_t, int>{{1, 1}, {5, 1}, {16, 1}}));
  list.hidePopup();

  // An adapter unplugged while the list was shut.
  state = "not present";
  list.showPopup();
  QCOMPARE(list.itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("COM5 not present"));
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
  QCOMPARE(list->itemData(0, Qt::ToolTipRole).toString(),
           QString::fromStdString("TERVANE_COM1=" + pty.slavePath() + ": pseudo-terminal"));
  QCOMPARE(list->itemData(1, Qt::ToolTipRole).toString(),
           "TERVANE_COM2=" + missing + ": not present");
  QVERIFY(
      list->itemData(4, Qt::ToolTipRole).toString().startsWith(QStringLiteral("/dev/ttyUSB0: ")));
  list->hidePopup();
  qunsetenv("TERVANE_COM1");
  qunsetenv("TERVANE_COM2");
}

} // namespace tervane::window

QTEST_MAIN(tervane::window::PortListTest)
#include "port_list_test.moc"
