// The hex view as a user drives it: "Show as Hex" in the area's context
// menu and what it takes over while shown, the rows read for what is in
// view only (a history past what an int counts included), selecting bytes
// and rows with the mouse and copying them, new bytes at the end followed
// until the user scrolls back, and its find bar over the bytes.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QtTest>

#include <memory>
#include <string>

#include "incoming/hex_find_bar.h"
#include "incoming/hex_view.h"
#include "incoming/incoming_view.h"
#include "incoming/text/hex_rows.h"
#include "tests/incoming/text/raw_bytes_fixtures.h"

namespace hex = tervane::incoming::hex;
using tervane::incoming::HexFindBar;
using tervane::incoming::HexView;
using tervane::incoming::IncomingView;
using tervane::incoming::testing::GeneratedBytes;
using tervane::incoming::testing::StringBytes;

namespace {

void expose(QWidget &widget) {
  widget.resize(720, 246);
  widget.show();
  widget.activateWindow();
  widget.setFocus();
  if (!QTest::qWaitForWindowExposed(&widget))
    qFatal("not exposed");
}

// Lines of `count` bytes each, "line 0\n", "line 1\n", ...
std::string lines(int count, int from = 0) {
  std::string out;
  for (int i = from; i < from + count; ++i)
    out += "line " + std::to_string(i) + "\n";
  return out;
}

QAction *actionNamed(QMenu &menu, const QString &text) {
  for (QAction *a : menu.actions())
    if (a->text() == text)
      return a;
  return nullptr;
}

void paint(HexView &view) { view.viewport()->repaint(); }

} // namespace

class HexViewTest : public QObject {
  Q_OBJECT

private slots:
  void menuItemShowsAndHidesIt();
  void showsTheAreasBytes();
  void readsOnlyTheRowsInView();
  void drawsEachByteInItsColumns();
  void scrollsPastAnIntOfRows();
  void narrowViewScrollsSideways();
  void mouseSelectsBytesAndRowsAndCopiesThem();
  void followsNewBytesUntilScrolledBack();
  void findsTextAndHexDigits();
  void longSearchRunsInSlices();
};

void HexViewTest::menuItemShowsAndHidesIt() {
  IncomingView view;
  expose(view);
  view.appendText(u"typed text");
  std::unique_ptr<QMenu> menu(view.createContextMenu(nullptr));
  QAction *codes = actionNamed(*menu, QStringLiteral("Show escape codes"));
  QAction *item = actionNamed(*menu, QStringLiteral("Show as Hex"));
  QVERIFY(codes && item);
  QVERIFY(menu->actions().indexOf(item) > menu->actions().indexOf(codes));
  QVERIFY(item->isCheckable() && !item->isChecked());
  QVERIFY(!view.showsHex());
  item->trigger();
  QVERIFY(view.showsHex());
  HexView *hexView = view.hexView();
  QCOMPARE(hexView->geometry(), view.rect());
  QCOMPARE(QApplication::focusWidget(), hexView);
  // The area given the keyboard gives it to the hex view.
  view.clearFocus();
  view.setFocus();
  QCOMPARE(QApplication::focusWidget(), hexView);

  // Copy, Select All and Find... act on the hex view; Paste is off.
  StringBytes bytes(lines(40));
  hexView->setSource(&bytes);
  QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
  menu.reset(view.createContextMenu(nullptr));
  QVERIFY(actionNamed(*menu, QStringLiteral("Show as Hex"))->isChecked());
  QVERIFY(!actionNamed(*menu, QStringLiteral("Paste"))->isEnabled());
  QVERIFY(!actionNamed(*menu, QStringLiteral("Copy"))->isEnabled());
  actionNamed(*menu, QStringLiteral("Select All"))->trigger();
  QCOMPARE(hexView->selectionEnd(), bytes.rawSize());
  QVERIFY(!view.hasSelection());
  menu.reset(view.createContextMenu(nullptr));
  QVERIFY(actionNamed(*menu, QStringLiteral("Copy"))->isEnabled());
  actionNamed(*menu, QStringLiteral("Copy"))->trigger();
  QCOMPARE(QGuiApplication::clipboard()->text(),
           QString::fromStdString(hex::dumpRows(bytes, 0, hex::rowCount(bytes.rawSize()))));
  actionNamed(*menu, QStringLiteral("Find..."))->trigger();
  QVERIFY(hexView->findBar() && hexView->findBar()->isVisible());
  QVERIFY(!view.findBar());
  // Typing goes nowhere: the text beneath stays as it was.
  hexView->setFocus();
  QTest::keyClicks(hexView, QStringLiteral("abc"));
  QTest::keyClick(hexView, Qt::Key_Backspace);
  QCOMPARE(view.text(), QStringLiteral("typed text"));

  // Received text reaches it through the area: it follows the end.
  bytes.bytes += lines(200, 40);
  view.appendText(u"x");
  QCOMPARE(hexView->topRow(), hexView->rowCount() - hexView->visibleRows());

  menu.reset(view.createContextMenu(nullptr));
  actionNamed(*menu, QStringLiteral("Show as Hex"))->trigger();
  QVERIFY(!view.showsHex());
  QVERIFY(hexView->isHidden());
  QCOMPARE(QApplication::focusWidget(), &view);
  view.clearFocus();
  view.setFocus();
  QCOMPARE(QApplication::focusWidget(), &view);
  menu.reset(view.createContextMenu(nullptr));
  QVERIFY(!actionNamed(*menu, QStringLiteral("Show as Hex"))->isChecked());
  QVERIFY(actionNamed(*menu, QStringLiteral("Paste"))->isEnabled());
}

void HexViewTest::showsTheAreasBytes() {
  // Over the area's own document: its bytes as they came, colour codes
  // included, and more of them as they arrive. (No line breaks: which
  // bytes ended a line is the line-end notes' to say, which this text
  // does not carry.)
  IncomingView view;
  expose(view);
  if (!view.rawBytes())
    QSKIP("the document does not give the bytes as they came");
  std::string sent;
  for (int i = 0; i < 50; ++i)
    sent += "boot \x1b[31mred " + std::to_string(i) + "\x1b[0m ok; ";
  view.appendUtf8(sent);
  view.setShowHex(true);
  HexView *hexView = view.hexView();
  QCOMPARE(hexView->size(), std::int64_t(sent.size()));
  hexView->selectAll();
  const auto dumpOf = [](const std::string &bytes) {
    return QString::fromStdString(
        hex::dumpRows(StringBytes(bytes), 0, hex::rowCount(std::int64_t(bytes.size()))));
  };
  QCOMPARE(hexView->copiedText(), dumpOf(sent));
  const std::string more = "\x1b[32mlater\x1b[0m";
  view.appendUtf8(more);
  sent += more;
  QCOMPARE(hexView->topRow(), hexView->rowCount() - hexView->visibleRows());
  hexView->selectAll();
  QCOMPARE(hexView->copiedText(), dumpOf(sent));
  view.clear();
  QCOMPARE(hexView->rowCount(), std::int64_t{0});
}

void HexViewTest::readsOnlyTheRowsInView() {
  // A 2.2 GB history: shown at its end, one paint reads the rows in view.
  const GeneratedBytes bytes(2'200'000'007);
  HexView view;
  expose(view);
  view.setSource(&bytes);
  const std::int64_t rows = hex::rowCount(bytes.rawSize());
  QCOMPARE(view.topRow(), rows - view.visibleRows());
  bytes.resetCounts();
  paint(view);
  QVERIFY(bytes.reads >= 1 && bytes.reads <= 2);
  QVERIFY(bytes.lowest >= view.topRow() * 16);
  QCOMPARE(bytes.highest, bytes.rawSize());
  QVERIFY(bytes.bytesRead <= bytes.reads * (view.visibleRows() + 1) * 16);
  // Anywhere else, the same.
  view.scrollToRow(rows / 3);
  bytes.resetCounts();
  paint(view);
  QCOMPARE(bytes.lowest, rows / 3 * 16);
  QVERIFY(bytes.highest <= (rows / 3 + view.visibleRows() + 1) * 16);
}

void HexViewTest::drawsEachByteInItsColumns() {
  // Two histories that differ in one byte differ on screen only in that
  // byte's pair and character, wherever in a row it stands.
  for (const std::int64_t at : {0, 7, 8, 15, 16 * 5 + 15}) {
    StringBytes bytes(std::string(200, 'a'));
    HexView view;
    expose(view);
    view.setSource(&bytes);
    view.scrollToRow(0);
    const QImage before = view.viewport()->grab().toImage();
    bytes.bytes[static_cast<std::size_t>(at)] = 'W';
    view.viewport()->update();
    const QImage after = view.viewport()->grab().toImage();
    const QRect pair = view.pairRect(at).adjusted(-1, 0, 1, 0);
    const QRect character = view.charRect(at).adjusted(-1, 0, 1, 0);
    int inPair = 0;
    int inChar = 0;
    for (int y = 0; y < before.height(); ++y) {
      for (int x = 0; x < before.width(); ++x) {
        if (before.pixel(x, y) == after.pixel(x, y))
          continue;
        inPair += pair.contains(x, y);
        inChar += character.contains(x, y);
        QVERIFY2(pair.contains(x, y) || character.contains(x, y),
                 qPrintable(QStringLiteral("byte %1: a pixel at %2,%3").arg(at).arg(x).arg(y)));
      }
    }
    QVERIFY(inPair > 0 && inChar > 0);
  }
}

void HexViewTest::scrollsPastAnIntOfRows() {
  // Three times the rows an int counts (96 GiB).
  const std::int64_t size = (std::int64_t{1} << 31) * 16 * 3 + 5;
  const GeneratedBytes bytes(size);
  HexView view;
  expose(view);
  view.setSource(&bytes);
  QScrollBar *bar = view.verticalScrollBar();
  const std::int64_t last = hex::rowCount(size) - view.visibleRows();
  QCOMPARE(view.topRow(), last);
  QCOMPARE(bar->value(), bar->maximum());
  bytes.resetCounts();
  paint(view);
  QCOMPARE(bytes.highest, size);
  // The bar's middle is the history's middle, its start the start.
  bar->setValue(bar->maximum() / 2);
  QVERIFY(std::abs(view.topRow() - last / 2) < last / 1000);
  // Copy of everything stops at kCopyRows rows, its offsets as wide as the
  // whole history's (ten digits for 96 GiB).
  view.selectAll();
  const QString copied = view.copiedText();
  QCOMPARE(copied.count(QLatin1Char('\n')), HexView::kCopyRows);
  QVERIFY(copied.startsWith(QStringLiteral("0000000000  ")));
  QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
  QCOMPARE(view.topRow(), std::int64_t{0});
  QCOMPARE(bar->value(), 0);
  QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
  QCOMPARE(view.topRow(), last);
  QCOMPARE(bar->value(), bar->maximum());
  // A step up from the end is a row up, not a bar unit's worth.
  QTest::keyClick(&view, Qt::Key_Up);
  QCOMPARE(view.topRow(), last - 1);
}

void HexViewTest::narrowViewScrollsSideways() {
  // Narrower than a row: the bar reaches the last character, and a click
  // there selects it.
  const StringBytes bytes(lines(20));
  HexView view;
  expose(view);
  view.resize(250, 200);
  view.setSource(&bytes);
  view.scrollToRow(0);
  QScrollBar *bar = view.horizontalScrollBar();
  QVERIFY(bar->maximum() > 0);
  QVERIFY(!view.viewport()->rect().contains(view.charRect(15)));
  bar->setValue(bar->maximum());
  QVERIFY(view.viewport()->rect().contains(view.charRect(15)));
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.charRect(15).center());
  QCOMPARE(view.selectionStart(), std::int64_t{15});
  QCOMPARE(view.selectionEnd(), std::int64_t{16});
}

void HexViewTest::mouseSelectsBytesAndRowsAndCopiesThem() {
  StringBytes bytes(lines(30));
  HexView view;
  expose(view);
  view.setSource(&bytes);
  view.scrollToRow(0);
  QWidget *vp = view.viewport();
  const auto pair = [&](std::int64_t at) { return view.pairRect(at).center(); };
  const auto character = [&](std::int64_t at) { return view.charRect(at).center(); };
  struct Case {
    const char *name;
    QPoint press;
    QPoint release;
    std::int64_t from, to;
  };
  const Case cases[] = {
      {"pairs, across a row", pair(5), pair(20), 5, 21},
      {"pairs, backward", pair(40), pair(33), 33, 41},
      {"characters", character(19), character(25), 19, 26},
      {"offsets: whole rows", QPoint(6, pair(16).y()), QPoint(6, pair(48).y()), 16, 64},
  };
  for (const Case &c : cases) {
    QTest::mousePress(vp, Qt::LeftButton, {}, c.press);
    QTest::mouseMove(vp, c.release);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, c.release);
    QVERIFY2(view.selectionStart() == c.from && view.selectionEnd() == c.to, c.name);
  }
  // Shift+click extends from where the last selection began.
  QTest::mouseClick(vp, Qt::LeftButton, {}, pair(7));
  QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, pair(50));
  QCOMPARE(view.selectionStart(), std::int64_t{7});
  QCOMPARE(view.selectionEnd(), std::int64_t{51});

  // Copy gives the rows the selection touches, as shown.
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  const std::string all = hex::dumpRows(bytes, 0, hex::rowCount(bytes.rawSize()));
  const std::size_t row = all.find('\n') + 1;
  QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(all.substr(0, 4 * row)));
  QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(all));
}

void HexViewTest::followsNewBytesUntilScrolledBack() {
  StringBytes bytes(lines(10));
  HexView view;
  expose(view);
  view.setSource(&bytes);
  const auto end = [&] { return view.rowCount() - view.visibleRows(); };
  bytes.bytes += lines(300, 10);
  view.sourceChanged();
  QVERIFY(end() > 0);
  QCOMPARE(view.topRow(), end());
  bytes.resetCounts();
  paint(view);
  QCOMPARE(bytes.highest, bytes.rawSize()); // the new last row is drawn
  // Scrolled back by the user: it stays.
  view.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
  const std::int64_t back = view.topRow();
  QVERIFY(back < end());
  bytes.bytes += lines(50, 310);
  view.sourceChanged();
  QCOMPARE(view.topRow(), back);
  // Made shorter or taller at the end, it stays at the end.
  view.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
  for (const int height : {150, 300}) {
    view.resize(view.width(), height);
    QCOMPARE(view.topRow(), end());
  }
  // Back at the end, it follows again.
  view.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
  bytes.bytes += lines(50, 360);
  view.sourceChanged();
  QCOMPARE(view.topRow(), end());
  // Cleared: nothing selected, nothing to scroll.
  view.selectAll();
  bytes.bytes.clear();
  view.sourceChanged();
  QVERIFY(!view.hasSelection());
  QCOMPARE(view.topRow(), std::int64_t{0});
  QCOMPARE(view.rowCount(), std::int64_t{0});
  paint(view);
}

void HexViewTest::findsTextAndHexDigits() {
  std::string data = lines(400);
  data.replace(200 * 9, 6, "\x1b[31mE"); // a colour code among the lines
  data.replace(50 * 9, 4, std::string("\xe9\x00\xffX", 4));
  StringBytes bytes(data);
  HexView view;
  expose(view);
  view.setSource(&bytes);
  view.scrollToRow(0);
  QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
  HexFindBar *bar = view.findBar();
  QVERIFY(bar && bar->isVisible());
  auto *query = view.findChild<QLineEdit *>(QStringLiteral("hexFindText"));
  auto *digits = view.findChild<QCheckBox *>(QStringLiteral("hexFindDigits"));
  QCOMPARE(QApplication::focusWidget(), query);
  const auto found = [&](std::size_t at, std::size_t length) {
    const std::int64_t row = static_cast<std::int64_t>(at) / 16;
    return view.selectionStart() == static_cast<std::int64_t>(at) &&
           view.selectionEnd() == static_cast<std::int64_t>(at + length) && row >= view.topRow() &&
           row < view.topRow() + view.visibleRows();
  };

  // Text: its UTF-8, exactly; the match is selected and brought into view.
  QTest::keyClicks(query, QStringLiteral("line 3"));
  QVERIFY(found(data.find("line 3"), 6));
  QTest::keyClick(query, Qt::Key_Return);
  QVERIFY(found(data.find("line 3", data.find("line 3") + 1), 6));
  QTest::keyClick(query, Qt::Key_Return, Qt::ShiftModifier);
  QVERIFY(found(data.find("line 3"), 6));
  QTest::keyClick(query, Qt::Key_Return, Qt::ShiftModifier); // round the start
  QVERIFY(found(data.rfind("line 3"), 6));
  QVERIFY(bar->status().contains(QStringLiteral("Wrapped")));
  query->setText(QStringLiteral("LINE 3"));
  QCOMPARE(bar->status(), QStringLiteral("No match"));

  // Hex digits, either case, spaces between pairs or none.
  digits->setChecked(true);
  query->setText(QStringLiteral("1b 5B 33"));
  QVERIFY(found(200 * 9, 3));
  query->setText(QStringLiteral("e900ff"));
  QVERIFY(found(50 * 9, 3));
  query->setText(QStringLiteral("e90"));
  QCOMPARE(bar->status(), QStringLiteral("Not pairs of hex digits"));
  query->setText(QStringLiteral("zz"));
  QCOMPARE(bar->status(), QStringLiteral("Not pairs of hex digits"));

  // A match shown holds the view still under new bytes.
  query->setText(QStringLiteral("e9 00"));
  const std::int64_t top = view.topRow();
  bytes.bytes += lines(300, 400);
  view.sourceChanged();
  QCOMPARE(view.topRow(), top);
  QTest::keyClick(query, Qt::Key_Escape);
  QVERIFY(!bar->isVisible());
  QCOMPARE(QApplication::focusWidget(), &view);
}

void HexViewTest::longSearchRunsInSlices() {
  // 256 MiB with no match: the key returns with the search under way, the
  // event loop turns while it runs, and it ends saying so.
  const GeneratedBytes bytes(std::int64_t{256} << 20);
  HexView view;
  expose(view);
  view.setSource(&bytes);
  view.openFind();
  auto *query = view.findChild<QLineEdit *>(QStringLiteral("hexFindText"));
  view.findChild<QCheckBox *>(QStringLiteral("hexFindDigits"))->setChecked(true);
  bytes.resetCounts();
  query->setText(QStringLiteral("00 00 00 00 00 00 00 00"));
  QVERIFY(view.findBar()->status() != QStringLiteral("No match"));
  QVERIFY(bytes.bytesRead < bytes.rawSize());
  QTRY_COMPARE_WITH_TIMEOUT(view.findBar()->status(), QStringLiteral("No match"), 60000);
  QVERIFY(bytes.bytesRead >= bytes.rawSize());
}

QTEST_MAIN(HexViewTest)
#include "hex_view_test.moc"
