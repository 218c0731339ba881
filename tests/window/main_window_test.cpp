// The main window driven as a user drives it (clicks, typing, the timer's
// tick) over a fake serial port component, checking what the widgets show.
// The logic behind the window has tests of its own; these look at the
// widgets: places, captions, fonts, focus, colours, the incoming area.
#include <cerrno>
#include <functional>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

#include "incoming/incoming_view.h"
#include "window/main_window.h"
#include "window/twips.h"
#include "window_session.h"

using tervane::incoming::IncomingView;
using tervane::port::PortError;
using tervane::window::MainWindow;
using tervane::window::twipsToPixels;
using tervane::window::test::FakeComponent;
using tervane::window::test::Session;

namespace {

// The two colours status() expects of the error label: green when the send controls are enabled,
// red when they are not. Before the first tick the label is already red although it is empty, as
// errorLabelBeforeFirstTick() shows.
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);

// Each class keeps its visible text under a different method, so the casts are tried in turn, and
// a widget of none of these classes answers with its window title, which serves the window's own
// row. A combo box answers with its current item, which is empty while nothing is selected.
QString captionOf(const QWidget *w) {
  if (auto *g = qobject_cast<const QGroupBox *>(w))
    return g->title();
  if (auto *l = qobject_cast<const QLabel *>(w))
    return l->text();
  if (auto *b = qobject_cast<const QPushButton *>(w))
    return b->text();
  if (auto *e = qobject_cast<const QLineEdit *>(w))
    return e->text();
  if (auto *p = qobject_cast<const IncomingView *>(w))
    return p->text();
  if (auto *c = qobject_cast<const QComboBox *>(w))
    return c->currentText();
  return w->windowTitle();
}

// Gives an empty list for anything but a combo box, so layout() can compare the items of any
// control without asking its kind first.
QStringList items(const QWidget *w) {
  QStringList list;
  if (auto *c = qobject_cast<const QComboBox *>(w))
    for (int i = 0; i < c->count(); ++i)
      list << c->itemText(i);
  return list;
}

QColor textColour(const QLabel *label) { return label->palette().color(QPalette::WindowText); }

// The label's text, laid out in the label's font and box the way the label
// draws it, needs no more room than the box has.
void verifyFits(const QLabel *label) {
  // The rectangle left for the text inside the frame and margins, not the whole widget.
  const QRect box = label->contentsRect();
  // Wrapping is done at the box's width, so a long text grows downwards, and a single word wider
  // than the box grows sideways. Passing the label's alignment puts the result where the label
  // would draw it, which matters because contains() compares positions as well as sizes.
  const QRect needed =
      QFontMetrics(label->font())
          .boundingRect(box, int(label->alignment()) | Qt::TextWordWrap, label->text());
  // A failed check returns from this helper and not from the test that called it, so status()
  // still goes on to the remaining labels. The message therefore names the label and both sizes.
  QVERIFY2(box.contains(needed), qPrintable(QStringLiteral("%1 \"%2\" needs %3x%4, has %5x%6")
                                                .arg(label->objectName(), label->text())
                                                .arg(needed.width())
                                                .arg(needed.height())
                                                .arg(box.width())
                                                .arg(box.height())));
}

QStringList ports() {
  QStringList list;
  for (int i = 1; i <= 16; ++i)
    list << QStringLiteral("COM%1").arg(i);
  return list;
}

// Reads the strings as UTF-8, so that the fake's recorded calls and outputs compare as characters
// and a failure prints them legibly.
QStringList qt(const std::vector<std::string> &list) {
  QStringList out;
  for (const std::string &s : list)
    out << QString::fromStdString(s);
  return out;
}

using Setup = std::function<void(Session &)>;

} // namespace

// Test data columns are stored by meta type, so a Setup needs one before addColumn and QFETCH can
// carry it. The macro specialises a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Setup)

class MainWindowTest : public QObject {
  Q_OBJECT

private slots:
  // Qt Test calls a slot ending in _data first and then runs the slot of the same name once for
  // each row it made. Each test body builds a Session of its own, so no window or port state
  // passes from one row or test to the next.
  void layout_data();
  void layout();
  void windowFrame();
  void timerRunsFromLoad();
  void keyboardOrder_data();
  void keyboardOrder();
  void errorLabelBeforeFirstTick();
  void status_data();
  void status();
  void statusTextsFromOutsideAreCut_data();
  void statusTextsFromOutsideAreCut();
  void lineEvents_data();
  void lineEvents();
  void appending_data();
  void appending();
  void viewFollowsNewestText();
  void typedTextIsKept();
  void closedPortLeavesAreaAlone();
  void takingNothingVisibleStillPlacesTheCaret_data();
  void takingNothingVisibleStillPlacesTheCaret();
  void aFloodedTickGoesInASliceATurn();
  void sending_data();
  void sending();
  void sendWithPortClosedSendsNothing();
  void aLongPastedCommandIsSentWhole();
  void otherEventsDoNothing();
  void closingClosesThePort_data();
  void closingClosesThePort();
};

// One row for each control, with the object name as the row's tag, since layout() looks the
// control up by that tag. Places are in twips, 1440 to the inch, and relative to the parent: at 96
// dpi 15 twips make a pixel, so the window's 10365 by 6900 is 691 by 460 pixels.
void MainWindowTest::layout_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("parent");
  QTest::addColumn<QRect>("twips");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<bool>("enabledAtCreation");
  QTest::addColumn<QStringList>("itemsAtCreation");
  QTest::addColumn<QStringList>("itemsAfterLoad");
  QTest::addColumn<QString>("selectedAfterLoad");

  const QStringList none;
  const QStringList terms{"CR", "LF", "CR/LF"};
  const QStringList levels{"Low (disabled)", "High (enabled)"};
  const QStringList bauds{"110",   "300",    "600",    "1200",  "2400",  "4800",
                          "9600",  "14400",  "19200",  "28800", "38400", "56000",
                          "57600", "115200", "128000", "256000"};

  // Fills the first five columns and returns the unfinished row, so that plain() and list() can
  // add the last three. Values go into the columns in the order of the addColumn calls above, so a
  // new column has to be added in the same place in all of these.
  auto row = [](const char *name, const char *kind, const char *parent, QRect twips,
                const char *caption, bool enabled = true) -> QTestData & {
    return QTest::newRow(name) << QString::fromLatin1(kind) << QString::fromLatin1(parent) << twips
                               << QString::fromLatin1(caption) << enabled;
  };
  // For controls that are not lists: no items before or after loading, and no selected item.
  auto plain = [&](const char *name, const char *kind, const char *parent, QRect twips,
                   const char *caption, bool enabled = true) {
    row(name, kind, parent, twips, caption, enabled) << none << none << QString();
  };
  // The settings lists share one size and one parent, so a row gives just the corner. The empty
  // caption is a check too: at creation no item may be selected, even in a list that already has
  // items.
  auto list = [&](const char *name, int left, int top, const QStringList &atCreation,
                  const QStringList &afterLoad, const char *selected) {
    // The Port list is a list of its own kind, with tooltips (port_list_test).
    const char *kind = qstrcmp(name, "cboPort") == 0 ? "tervane::window::PortList" : "QComboBox";
    row(name, kind, "Frame1", QRect(left, top, 1500, 315), "")
        << atCreation << afterLoad << QString::fromLatin1(selected);
  };

  // The window itself: only its client size is fixed, not its place.
  plain("frmMain", "tervane::window::MainWindow", "", QRect(-1, -1, 10365, 6900), "Tervane");
  plain("Frame1", "QGroupBox", "frmMain", QRect(165, 105, 6345, 2295), "Com Port Settings");
  plain("Frame6", "QGroupBox", "frmMain", QRect(6675, 105, 3555, 2295), "Serial Status");
  // The command box and the Send button are the two controls that start disabled; they stay so
  // until a tick enables them.
  plain("edtSerialCommand", "QLineEdit", "frmMain", QRect(150, 2580, 8775, 315), "", false);
  plain("btnSerialSend", "QPushButton", "frmMain", QRect(9000, 2580, 1200, 315), "Send", false);
  plain("mmoSerialIncoming", "tervane::incoming::IncomingView", "frmMain",
        QRect(150, 3060, 10050, 3690), "");

  plain("lblPort", "QLabel", "Frame1", QRect(225, 390, 885, 255), "Port");
  plain("lblBaud", "QLabel", "Frame1", QRect(225, 750, 885, 255), "Baud Rate");
  plain("lblParity", "QLabel", "Frame1", QRect(225, 1110, 885, 255), "Parity");
  plain("lblDataBits", "QLabel", "Frame1", QRect(225, 1470, 885, 255), "Data Bits");
  plain("lblStopBits", "QLabel", "Frame1", QRect(225, 1830, 885, 255), "Stop Bits");
  plain("lblFlowControl", "QLabel", "Frame1", QRect(3090, 375, 1275, 195), "Flow Control");
  plain("lblInTerm", "QLabel", "Frame1", QRect(3090, 735, 1275, 195), "Input Terminator");
  plain("lblOutTerm", "QLabel", "Frame1", QRect(3090, 1095, 1275, 195), "Output Terminator");
  plain("lblDTR", "QLabel", "Frame1", QRect(3090, 1455, 1275, 195), "DTR");
  plain("lblRTS", "QLabel", "Frame1", QRect(3090, 1815, 1275, 195), "RTS");

  list("cboPort", 1200, 330, none, ports(), "COM1");
  list("cboBaudRate", 1200, 690, none, bauds, "9600");
  list("cboParity", 1200, 1050, none, {"None", "Even", "Mark", "Odd", "Space"}, "None");
  list("cboDataBits", 1200, 1410, none, {"4", "5", "6", "7", "8"}, "8");
  list("cboStopBits", 1200, 1770, none, {"1", "1.5", "2"}, "1");
  list("cboFlowControl", 4440, 315, none, {"None", "XOn/XOff", "Hardware", "Both HW&XOn/Off"},
       "None");
  // The two terminator lists have their items from creation on, while the other lists are empty
  // until the window loads. QComboBox selects the first item put into an empty list by itself, so
  // the empty caption expected here means that this selection has been undone.
  list("cboInputTerminator", 4440, 675, terms, terms, "CR/LF");
  list("cboOutputTerminator", 4440, 1035, terms, terms, "CR/LF");
  list("cboDTR", 4440, 1395, none, levels, "Low (disabled)");
  list("cboRTS", 4440, 1755, none, levels, "Low (disabled)");

  plain("lblSerial", "QLabel", "Frame6", QRect(120, 210, 3315, 330), "");
  plain("lblSerialSettings", "QLabel", "Frame6", QRect(120, 555, 3315, 330), "");
  plain("lblSerialLastError", "QLabel", "Frame6", QRect(120, 900, 3315, 990), "");
  plain("btnConnect", "QPushButton", "Frame6", QRect(45, 1935, 1725, 315), "Open Connection");
  plain("btnDisconnect", "QPushButton", "Frame6", QRect(1785, 1935, 1725, 315), "Close Connection");
}

void MainWindowTest::layout() {
  QFETCH(QString, kind);
  QFETCH(QString, parent);
  QFETCH(QRect, twips);
  QFETCH(QString, caption);
  QFETCH(bool, enabledAtCreation);
  QFETCH(QStringList, itemsAtCreation);
  QFETCH(QStringList, itemsAfterLoad);
  QFETCH(QString, selectedAfterLoad);

  // Nothing is shown yet, so the checks down to the call of show() see the controls as they were
  // created, and those after it see them as loaded.
  Session s;
  const QString name = QString::fromLatin1(QTest::currentDataTag());
  // The window is not a child of itself, so its row takes it directly instead of looking it up by
  // name.
  QWidget *w = name == "frmMain" ? &s.window : s.get(QTest::currentDataTag());

  // The meta-object gives the most derived class with its namespace, so putting a plain Qt widget
  // in place of one of the project's own fails here.
  QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
  QCOMPARE(w->parentWidget() ? w->parentWidget()->objectName() : QString(), parent);
  QCOMPARE(w->objectName(), name);

  // The two axes can have different resolutions, so widths and left edges use one and heights and
  // top edges the other.
  const int dpiX = s.window.logicalDpiX(), dpiY = s.window.logicalDpiY();
  const QSize size(twipsToPixels(twips.width(), dpiX), twipsToPixels(twips.height(), dpiY));
  if (w == &s.window) {
    QCOMPARE(w->size(), size);
  } else {
    // Corner and size are converted separately, and the right and bottom edges follow from them.
    // For cboPort at 96 dpi, twips 1200, 330, 1500, 315 become a corner at 80, 22 and a size of
    // 100 by 21.
    QCOMPARE(w->geometry(),
             QRect(QPoint(twipsToPixels(twips.x(), dpiX), twipsToPixels(twips.y(), dpiY)), size));
  }
  QCOMPARE(captionOf(w), caption);
  // In a button or group box title an ampersand would turn the next letter into a shortcut and not
  // be shown itself.
  QVERIFY2(!caption.contains('&'), "no caption has an access key");
  QCOMPARE(w->isEnabled(), enabledAtCreation);
  QCOMPARE(items(w), itemsAtCreation);
  if (auto *box = qobject_cast<QComboBox *>(w))
    QVERIFY2(!box->isEditable(), "the lists allow only their own items");
  if (auto *label = qobject_cast<QLabel *>(w)) {
    // Captions wrap inside their fixed boxes; the settings captions stand
    // against their lists.
    QVERIFY(label->wordWrap());
    // The mask drops the vertical part of the alignment, which is left open here. Labels in the
    // settings frame stand to the right, next to their lists, and the status labels to the left.
    QCOMPARE(label->alignment() & Qt::AlignHorizontal_Mask,
             parent == "Frame1" ? Qt::AlignRight : Qt::AlignLeft);
  }

  // Showing the window is what loads it: the lists are filled and their default items selected by
  // the time this returns.
  QVERIFY(s.show());
  QCOMPARE(items(w), itemsAfterLoad);
  if (qobject_cast<QComboBox *>(w))
    QCOMPARE(captionOf(w), selectedAfterLoad);
  QCOMPARE(w->isEnabled(), enabledAtCreation); // nothing changes before the first tick
}

void MainWindowTest::windowFrame() {
  Session s;
  const Qt::WindowFlags flags = s.window.windowFlags();
  QVERIFY(flags.testFlag(Qt::Window));
  QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowFullscreenButtonHint));
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  QCOMPARE(s.window.minimumSize(), s.window.maximumSize());
  QVERIFY(!s.window.windowIcon().isNull());

  // The incoming area scrolls both ways and never wraps: a line wider than
  // the area stays one line and scrolls sideways.
  IncomingView *area = s.incoming();
  QCOMPARE(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  QCOMPARE(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // The bars are always visible, so an empty area is told by a range of zero and not by a hidden
  // bar. The 500 characters appended next have to widen that range while the line count stays at
  // one.
  QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
  area->appendText(QString(500, QLatin1Char('x')));
  QCOMPARE(area->lineCount(), 1);
  QVERIFY(area->horizontalScrollBar()->maximum() > 0);
}

void MainWindowTest::timerRunsFromLoad() {
  Session s;
  QVERIFY(!s.timer()->isActive());
  // The timer is checked right after this call, before the event loop has run, so it has to be
  // started by the showing itself and not by a later event.
  s.window.show();
  QVERIFY(s.timer()->isActive());
  // In milliseconds, which makes four ticks a second.
  QCOMPARE(s.timer()->interval(), 250);
  // A real tick arrives on its own.
  QTRY_COMPARE(s.label("lblSerial")->text(), QStringLiteral("Serial port currently closed"));
}

void MainWindowTest::keyboardOrder_data() {
  QTest::addColumn<bool>("tick");
  QTest::addColumn<QStringList>("order");
  // The order the Tab key follows, which is not the order on the screen: Flow Control comes second
  // although it stands in the right-hand column, and Baud Rate comes after Data Bits.
  const QStringList lists{
      "cboPort",     "cboFlowControl",     "cboParity",           "cboStopBits", "cboDataBits",
      "cboBaudRate", "cboInputTerminator", "cboOutputTerminator", "cboRTS",      "cboDTR"};
  // Tab passes over disabled controls, so before the first tick the command box and Send are
  // missing from the round. The tick in the other row enables them, although the port is closed.
  QTest::newRow("send controls disabled")
      << false << (lists + QStringList{"btnConnect", "btnDisconnect"});
  QTest::newRow("send controls enabled")
      << true
      << (lists + QStringList{"edtSerialCommand", "btnSerialSend", "btnConnect", "btnDisconnect"});
}

void MainWindowTest::keyboardOrder() {
  QFETCH(bool, tick);
  QFETCH(QStringList, order);
  Session s;
  QVERIFY(s.show());
  // Without an active window the application has no focus widget, and the key clicks below would
  // have no target.
  QVERIFY(QTest::qWaitForWindowActive(&s.window));
  QCOMPARE(QApplication::focusWidget(), s.incoming());
  if (tick)
    s.tick();

  QStringList seen;
  // One Tab more than there are controls in the list, so that the round has to close: 12 controls
  // take 13 presses, and the last one must land on the incoming area, where the focus started.
  for (qsizetype i = 0; i <= order.size(); ++i) {
    // The key goes to whichever widget the last press reached. The first one goes to the incoming
    // area, which must pass the focus on and not take the Tab as typed text.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    seen << QApplication::focusWidget()->objectName();
  }
  QCOMPARE(seen, order + QStringList{"mmoSerialIncoming"});
}

void MainWindowTest::errorLabelBeforeFirstTick() {
  Session s;
  QVERIFY(s.show());
  QLabel *error = s.label("lblSerialLastError");
  QCOMPARE(error->text(), QString());
  QCOMPARE(textColour(error), kRed);
  s.tick();
  QCOMPARE(error->text(), QStringLiteral("No errors"));
  QCOMPARE(textColour(error), kGreen);
}

// The setup of a row runs in a shown window whose port is still closed, and status() adds one tick
// after it. The last column stands for two things, the enabled state of the send controls and the
// colour of the error label.
void MainWindowTest::status_data() {
  QTest::addColumn<Setup>("setup");
  QTest::addColumn<QString>("serial");
  QTest::addColumn<QString>("settings");
  QTest::addColumn<QString>("error");
  QTest::addColumn<bool>("sendEnabled");

  const QString closed = QStringLiteral("Serial port currently closed");
  QTest::newRow("closed: the component's own settings")
      << Setup([](Session &s) { s.comm.settings = "1200,E,7,2"; }) << closed << "1200,E,7,2"
      << "No errors" << true;
  // Everything but the data bits is changed from its default, and the parity goes into the
  // settings as its first letter: 256000, Space, 8 and 1.5 give 256000,S,8,1.5.
  QTest::newRow("open on COM16 with the widest settings") << Setup([](Session &s) {
    s.choose("cboPort", "COM16");
    s.choose("cboBaudRate", "256000");
    s.choose("cboParity", "Space");
    s.choose("cboStopBits", "1.5");
    s.open();
  }) << "Serial port currently open on COM16"
                                                          << "256000,S,8,1.5"
                                                          << "No errors" << true;
  // The fake's settings are changed after the open to a spelling the window does not produce
  // itself, with a small n. The label has to show that text, so it cannot be repeating what was
  // chosen in the lists.
  QTest::newRow("settings read back from the component") << Setup([](Session &s) {
    s.open();
    s.comm.settings = "9600,n,8,1";
  }) << "Serial port currently open on COM1"
                                                         << "9600,n,8,1"
                                                         << "No errors" << true;
  // The open attempt is made to fail with ENOENT, which is 2 on Linux; the label puts the number
  // before the description. A failed open leaves the send controls disabled, unlike a port that
  // was never opened.
  QTest::newRow("open failed") << Setup([](Session &s) {
    s.comm.failNth("SetPortOpen(true)", 0, PortError{ENOENT, "No such file or directory"});
    s.open();
  }) << closed << "9600,N,8,1"
                               << "2 - No such file or directory" << false;
  QTest::newRow("open refused, long text wraps")
      << Setup([](Session &s) {
           s.comm.failNth("SetPortOpen(true)", 0,
                          PortError{EACCES,
                                    "Permission denied (/dev/ttyUSB10, TERVANE_COM1): the user "
                                    "may need to be in the dialout group"});
           s.open();
         })
      << closed << "9600,N,8,1"
      << "13 - Permission denied (/dev/ttyUSB10, TERVANE_COM1): the user may need to be in the "
         "dialout group"
      << false;
  // The port stays open after a line error, yet sending is disabled until the error is cleared.
  QTest::newRow("line error while open") << Setup([](Session &s) {
    s.open();
    s.comm.raise(1004);
  }) << "Serial port currently open on COM1"
                                         << "9600,N,8,1"
                                         << "Framing Error" << false;
  QTest::newRow("device gone") << Setup([](Session &s) {
    s.open();
    s.comm.loseDevice();
  }) << closed << "9600,N,8,1"
                               << "Device disconnected; opens again when it returns" << false;
  // The tick in the middle of the setup puts the error into the label first, so that "No errors"
  // at the end shows that Close Connection cleared it.
  QTest::newRow("line error, then Close Connection") << Setup([](Session &s) {
    s.open();
    s.comm.raise(1004);
    s.tick();
    s.click("btnDisconnect");
  }) << closed << "9600,N,8,1"
                                                     << "No errors" << true;
  // The tick lets the window take in the loss before the second open, which then has to clear both
  // the message and the closed state.
  QTest::newRow("device gone, then Open Connection") << Setup([](Session &s) {
    s.open();
    s.comm.loseDevice();
    s.tick();
    s.open();
  }) << "Serial port currently open on COM1"
                                                     << "9600,N,8,1"
                                                     << "No errors" << true;
}

void MainWindowTest::status() {
  QFETCH(Setup, setup);
  QFETCH(QString, serial);
  QFETCH(QString, settings);
  QFETCH(QString, error);
  QFETCH(bool, sendEnabled);

  // The order matters: the window has to be loaded before a setup can choose in its lists, and the
  // labels take up what the setup did with the tick after it.
  Session s;
  QVERIFY(s.show());
  setup(s);
  s.tick();

  QCOMPARE(s.label("lblSerial")->text(), serial);
  QCOMPARE(s.label("lblSerialSettings")->text(), settings);
  QCOMPARE(s.label("lblSerialLastError")->text(), error);
  QCOMPARE(textColour(s.label("lblSerialLastError")), sendEnabled ? kGreen : kRed);
  QCOMPARE(s.get("btnSerialSend")->isEnabled(), sendEnabled);
  QCOMPARE(s.get("edtSerialCommand")->isEnabled(), sendEnabled);

  // Every text shown fits its box in full, in the font the window asked for.
  for (const char *name : {"lblSerial", "lblSerialSettings", "lblSerialLastError"}) {
    // The label's own font says what was asked for, while QFontInfo says what the system really
    // uses. Asking the latter makes the test fail where the font is not installed, instead of
    // measuring the texts in a substitute.
    const QFont font = s.label(name)->font();
    QCOMPARE(QFontInfo(font).family(), QStringLiteral("DejaVu Sans Condensed"));
    QVERIFY(QFontInfo(font).bold());
    QCOMPARE(font.pointSizeF(), 8.25);
  }
  for (const QLabel *label : s.window.findChildren<QLabel *>())
    verifyFits(label);
}

// The rule these rows check: up to 1000 UTF-16 units, the number in front included, a text is
// shown whole; a longer one keeps its first 500 and last 499 with an ellipsis between them, again
// 1000 in all.
void MainWindowTest::statusTextsFromOutsideAreCut_data() {
  QTest::addColumn<QString>("description"); // of the failed open
  QTest::addColumn<QString>("shown");       // in the error label; empty: "2 - " and all of it

  QTest::newRow("short") << "No such file or directory (/dev/ttyUSB0, TERVANE_COM1)" << QString();
  // The text must come out with its tags and entity as they are, which a label left to detect rich
  // text by itself might not do.
  QTest::newRow("markup") << "No such file <b>or</b> <img src=\"/dev/zero\"> &amp;" << QString();
  // Exactly 1000 units: 4 for the number and dash, 1 for the x and 995 for the rest, so nothing
  // may be cut yet.
  QTest::newRow("at the limit") << "x" + QString(1000 - 5, QLatin1Char('h')) << QString();
  // A mapping to a host with a name as long as an environment variable
  // holds: the start and the end are shown, with the port behind it.
  const QString host(130000, QLatin1Char('h'));
  // The text before the host takes 31 units with the number in front, so 469 of the host complete
  // the first 500. The text behind the host takes 20, so 479 of the host complete the last 499.
  QTest::newRow("very long") << "Name or service not known (" + host + ":2217, TERVANE_COM1)"
                             << "2 - Name or service not known (" + host.left(500 - 31) +
                                    QChar(0x2026) + host.left(499 - 20) + ":2217, TERVANE_COM1)";
  // The limit counts UTF-16 units and not bytes: the accented letters are two bytes each in UTF-8
  // but one unit. The last character takes two units, so 497 letters and that pair make the 499 at
  // the end.
  QTest::newRow("very long, not ASCII")
      << QString(200000, QChar(0x00e9)) + QString::fromUtf8("\U0001F600")
      << "2 - " + QString(496, QChar(0x00e9)) + QChar(0x2026) + QString(497, QChar(0x00e9)) +
             QString::fromUtf8("\U0001F600");
}

void MainWindowTest::statusTextsFromOutsideAreCut() {
  QFETCH(QString, description);
  QFETCH(QString, shown);
  if (shown.isEmpty())
    shown = "2 - " + description;
  Session s;
  QVERIFY(s.show());
  s.comm.failNth("SetPortOpen(true)", 0, PortError{ENOENT, description.toStdString()});
  s.open();
  // Set after the open, so that whatever the open itself wrote to the settings is replaced before
  // the tick reads them.
  s.comm.settings = std::string(100000, '9'); // as the component reads back
  s.tick();
  QLabel *error = s.label("lblSerialLastError");
  QCOMPARE(error->textFormat(), Qt::PlainText);
  QCOMPARE(error->text(), shown);
  // A screen reader gets the same shortened text as the eye, not the full one.
  QCOMPARE(error->accessibleDescription(), shown);
  QLabel *settings = s.label("lblSerialSettings");
  QCOMPARE(settings->text(),
           QString(500, QLatin1Char('9')) + QChar(0x2026) + QString(499, QLatin1Char('9')));
}

void MainWindowTest::lineEvents_data() {
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("error"); // empty: the event shows nothing

  // Which code gives which text is the link tests' table; here, what the
  // widgets do with an error text and without one.
  QTest::newRow("line error") << 1011 << QStringLiteral("Unexpected DCB Error");
  QTest::newRow("not a line error") << 1005 << QString();
}

void MainWindowTest::lineEvents() {
  QFETCH(int, code);
  QFETCH(QString, error);
  Session s;
  QVERIFY(s.show());
  s.open();
  // The event comes before the text and both before the tick, so a single tick has to deal with
  // the error and still take what was received.
  s.comm.raise(static_cast<std::int16_t>(code));
  s.comm.received = "still arriving";
  s.tick();

  QLabel *label = s.label("lblSerialLastError");
  QCOMPARE(label->text(), error.isEmpty() ? QStringLiteral("No errors") : error);
  QCOMPARE(textColour(label), error.isEmpty() ? kGreen : kRed);
  QCOMPARE(s.get("btnSerialSend")->isEnabled(), error.isEmpty());
  QCOMPARE(s.get("edtSerialCommand")->isEnabled(), error.isEmpty());
  // A line error leaves the port open and the data coming.
  QCOMPARE(s.label("lblSerial")->text(), QStringLiteral("Serial port currently open on COM1"));
  QCOMPARE(s.incoming()->text(), QStringLiteral("still arriving"));
}

void MainWindowTest::appending_data() {
  QTest::addColumn<QList<QStringList>>("ticks"); // what arrives, in pieces, tick by tick
  QTest::addColumn<QString>("shown");

  // The inner list is what arrives before one tick. Its pieces are joined in the fake's buffer, so
  // the window takes AT, CR LF and OK in one go.
  QTest::newRow("several pieces in one tick")
      << QList<QStringList>{{"AT", "\r\n", "OK"}} << "AT\nOK";
  QTest::newRow("several ticks") << QList<QStringList>{{"one "}, {"two "}, {"three"}}
                                 << "one two three";
  // How line breaks fold is the link tests' table; here, that the text
  // reaches the area whole, in UTF-16 (a character outside the BMP is two
  // code units), and never as markup.
  QTest::newRow("other characters unchanged")
      << QList<QStringList>{{"tab\there ", "caf\u00e9 \u20ac \U0001F600 <b>&amp;"}}
      << "tab\there caf\u00e9 \u20ac \U0001F600 <b>&amp;";
}

void MainWindowTest::appending() {
  QFETCH(QList<QStringList>, ticks);
  QFETCH(QString, shown);
  Session s;
  QVERIFY(s.show());
  s.open();

  // Appending adds at the end and removes nothing, so its cost follows what
  // is added and not what is already there.
  qsizetype removed = 0;
  // Connected after the open, so that only changes made by the ticks are counted. The second
  // argument is the number of characters removed, and the sum has to stay zero over all ticks.
  QObject::connect(s.incoming(), &IncomingView::contentsChanged,
                   [&](qsizetype, qsizetype charsRemoved, qsizetype) { removed += charsRemoved; });

  for (const QStringList &pieces : ticks) {
    for (const QString &piece : pieces)
      s.comm.received += piece.toStdString();
    s.tick();
  }
  QCOMPARE(s.incoming()->text(), shown);
  QCOMPARE(removed, 0);
  // The caret goes before the last character and not behind it: after "AT", a line break and "OK",
  // 5 units, it stands at 4.
  QCOMPARE(s.incoming()->caretPosition(), shown.size() - 1);
  QVERIFY(!s.incoming()->hasSelection());
}

void MainWindowTest::viewFollowsNewestText() {
  Session s;
  QVERIFY(s.show());
  s.open();
  for (int i = 0; i < 300; ++i) {
    s.comm.received =
        QStringLiteral("line %1 %2\r\n").arg(i).arg(QString(i % 50, 'x')).toStdString();
    s.tick();
  }
  // The view has scrolled down to the caret, on the newest line.
  IncomingView *area = s.incoming();
  QVERIFY(area->verticalScrollBar()->value() > 0);
  QVERIFY(area->viewport()->rect().contains(area->cursorRect(area->caretPosition())));
  const QString all = area->text();
  const qsizetype caret = area->caretPosition();
  // The search starts one before the caret, because the caret stands on the newline that ends the
  // last line and would find that one. Adding 1 steps past the newline found, and also turns a
  // result of -1 into the start of the text.
  const qsizetype lineStart = all.lastIndexOf(QLatin1Char('\n'), caret - 1) + 1;
  QCOMPARE(all.mid(lineStart, caret - lineStart),
           QStringLiteral("line 299 %1").arg(QString(49, 'x')));
}

void MainWindowTest::typedTextIsKept() {
  Session s;
  QVERIFY(s.show());
  s.open();
  IncomingView *area = s.incoming();
  s.comm.received = "> ";
  s.tick();
  // The user types at the end, then moves the caret back to the start.
  QTest::keyClick(area, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(area, "typed");
  // Moves the caret away from the end, so that the result tells appending at the end apart from
  // inserting at the caret.
  QTest::keyClick(area, Qt::Key_Home, Qt::ControlModifier);
  QCOMPARE(area->caretPosition(), 0);

  s.comm.received = "received\r\n";
  s.tick();
  QCOMPARE(area->text(), QStringLiteral("> typedreceived\n"));
  QCOMPARE(area->caretPosition(), area->length() - 1);
}

void MainWindowTest::closedPortLeavesAreaAlone() {
  Session s;
  QVERIFY(s.show());
  s.open();
  s.comm.received = "before\r\n";
  s.tick();
  s.click("btnDisconnect"); // a closed port hands out nothing

  IncomingView *area = s.incoming();
  QTest::keyClick(area, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(area, "notes");
  // Selects backwards from the end: "before", the newline and "notes" are 12 units, so the anchor
  // stays at 12 and the caret goes to 10. A tick that placed the caret as after received text
  // would move it to 11.
  QTest::keyClick(area, Qt::Key_Left, Qt::ShiftModifier);
  QTest::keyClick(area, Qt::Key_Left, Qt::ShiftModifier);
  const qsizetype anchor = area->anchorPosition();
  const qsizetype caret = area->caretPosition();
  QVERIFY(area->hasSelection());

  // The text waits in the fake, but while closed the component answers both the count and the read
  // with an error, so the ticks take nothing and must not touch the caret or the selection.
  s.comm.received = "never shown";
  for (int i = 0; i < 3; ++i)
    s.tick();
  QCOMPARE(area->text(), QStringLiteral("before\nnotes"));
  QCOMPARE(area->anchorPosition(), anchor);
  QCOMPARE(area->caretPosition(), caret);
}

// Characters were waiting and taken, but nothing new shows: the caret still
// goes just before the last character, as after any tick that takes text,
// and a selection stays.
void MainWindowTest::takingNothingVisibleStillPlacesTheCaret_data() {
  QTest::addColumn<bool>("inputFails");
  QTest::newRow("taking the text fails") << true;
  QTest::newRow("only the LF of a CR LF split across ticks") << false;
}

void MainWindowTest::takingNothingVisibleStillPlacesTheCaret() {
  QFETCH(bool, inputFails);
  Session s;
  QVERIFY(s.show());
  s.open();
  // The CR alone already shows as a line break, so the LF that arrives with the next tick
  // completes a pair and adds nothing.
  s.comm.received = "before\r";
  s.tick();

  IncomingView *area = s.incoming();
  area->setSelection(1, 3);
  if (inputFails) {
    s.comm.received = "lost";
    // The count of waiting characters still succeeds and only the read after it fails, so the tick
    // knows that there was something to take.
    s.comm.failNth("Input?", 0, PortError{EIO, "Input/output error"});
  } else {
    s.comm.received = "\n";
  }
  s.tick();
  QCOMPARE(area->text(), QStringLiteral("before\n"));
  // The caret is back before the final newline, at 6, while the selection still covers positions 1
  // to 3: the two are kept apart in this area.
  QCOMPARE(area->caretPosition(), area->length() - 1);
  // The user's selection is not the tick's to take away.
  QCOMPARE(area->selectedText(), QStringLiteral("ef"));
}

// A tick that takes a flood's worth of text puts it in a slice at a time, so
// the event loop, and the user's input, runs in between; nothing is lost,
// reordered or cut inside a character, and text of the next tick goes after.
void MainWindowTest::aFloodedTickGoesInASliceATurn() {
  Session s;
  QVERIFY(s.show());
  s.open();
  // Characters of one, two, three and four UTF-8 bytes, 15 bytes in 10 UTF-16 units. The varying
  // repeats and line numbers below shift the pattern, so that slice ends can fall at different
  // places within it.
  QString line = QStringLiteral("caf\u00e9 \u20ac \U0001F600 ");
  QString flood;
  for (int i = 0; flood.size() < 3'000'000; ++i)
    flood += line.repeated(i % 7 + 1) + QString::number(i) + QLatin1Char('\n');
  s.comm.received = flood.toStdString();
  s.tick();

  IncomingView *area = s.incoming();
  // Checked straight after the tick with no event loop in between: some text must be in already,
  // but not all of it.
  QVERIFY2(area->length() > 0 && area->length() < flood.size(), "the whole flood went in at once");
  bool between = false; // an event of the user's runs before the rest is in
  // A timer of zero length waits in the event loop like a user's event. It finds the area still
  // short if the slices give way to other events, and the flag would stay false if they all ran
  // first.
  QTimer::singleShot(0, [&] { between = area->length() < flood.size(); });
  s.comm.received = "next tick";
  // This tick comes while the rest of the flood still waits, so its 9 characters have to queue
  // behind that and not go straight to the end of the area.
  s.tick();
  QTRY_COMPARE_WITH_TIMEOUT(area->length(), flood.size() + 9, 10000);
  QVERIFY(between);
  QCOMPARE(area->text(), flood + QStringLiteral("next tick"));
  QCOMPARE(area->caretPosition(), area->length() - 1);
}

void MainWindowTest::sending_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<QString>("terminatorAtOpen");
  QTest::addColumn<QString>("terminatorAtSend");
  QTest::addColumn<QString>("sent");

  // Trimming and the terminators' texts are the link tests' table; here,
  // that what is typed and chosen in the widgets reaches the procedure: the
  // box's text (as UTF-8) and the list's index, captured at Open Connection
  // and not when the list changes.
  QTest::newRow("typed, CR/LF") << "  AT+GMR  "
                                << "CR/LF"
                                << "CR/LF"
                                << "AT+GMR\r\n";
  QTest::newRow("CR") << "AT"
                      << "CR"
                      << "CR"
                      << "AT\r";
  // Opened with CR and sent after the list was changed to LF; the command still has to end in CR.
  QTest::newRow("chosen after the open") << "AT"
                                         << "CR"
                                         << "LF"
                                         << "AT\r";
  QTest::newRow("UTF-8, LF") << "\u00e9t\u00e9 \U0001F600"
                             << "LF"
                             << "LF"
                             << "\u00e9t\u00e9 \U0001F600\n";
}

void MainWindowTest::sending() {
  QFETCH(QString, command);
  QFETCH(QString, terminatorAtOpen);
  QFETCH(QString, terminatorAtSend);
  QFETCH(QString, sent);

  Session s;
  QVERIFY(s.show());
  s.choose("cboOutputTerminator", terminatorAtOpen);
  s.open();
  // The command box and Send are disabled until a tick has run, and a disabled widget would take
  // neither the typing nor the click.
  s.tick();
  s.choose("cboOutputTerminator", terminatorAtSend);

  // Below, the Latin-1 and UTF-8 forms are equal just for plain ASCII, which can be sent as key
  // clicks; other text is inserted into the box directly.
  auto *box = s.get<QLineEdit>("edtSerialCommand");
  // Typed where a plain keyboard allows it, else as pasted or composed text.
  if (command.toLatin1() != command.toUtf8())
    box->insert(command);
  else
    QTest::keyClicks(box, command);
  s.click("btnSerialSend");

  // Comparing the whole list also shows that one click sends once, with text and terminator in a
  // single output.
  QCOMPARE(qt(s.comm.outputs), QStringList{sent});
  QCOMPARE(box->text(), command); // kept for sending again
  s.tick();
  QCOMPARE(s.incoming()->text(), QString()); // no echo
}

void MainWindowTest::aLongPastedCommandIsSentWhole() {
  // Far longer than a line edit takes by default (32767): 8 MiB.
  QString command;
  // Counting numbers make each stretch of the command different, so a part lost, doubled or moved
  // on the way would show in the comparison.
  for (int i = 0; command.size() <= (8 << 20); ++i)
    command += QString::number(i) + QLatin1Char(',');
  Session s;
  QVERIFY(s.show());
  s.open();
  s.tick();
  auto *box = s.get<QLineEdit>("edtSerialCommand");
  QGuiApplication::clipboard()->setText(command);
  box->setFocus();
  QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
  // The line edit holds, lays out and paints only a part around the caret.
  QVERIFY(box->text().size() <= (32 << 10));
  // The box's own text is at most 32768 characters long by now, so what is sent has to come from
  // the full command kept behind it.
  s.click("btnSerialSend");
  QCOMPARE(s.comm.outputs.size(), std::size_t{1});
  // A plain QVERIFY keeps megabytes of text out of the report when the two differ.
  QVERIFY(s.comm.outputs[0] == command.toStdString() + "\r\n");
  // Cleared, it is let go: nothing of it is kept to undo.
  QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
  // Select-all and Delete have to drop the whole command and not just the part the box holds: the
  // next send must be the bare terminator.
  QTest::keyClick(box, Qt::Key_Delete);
  QCOMPARE(box->text(), QString());
  QVERIFY(!box->isUndoAvailable());
  s.click("btnSerialSend");
  QCOMPARE(s.comm.outputs.size(), std::size_t{2});
  QCOMPARE(s.comm.outputs[1], std::string("\r\n"));
}

void MainWindowTest::sendWithPortClosedSendsNothing() {
  Session s;
  QVERIFY(s.show());
  // The tick enables Send although the port is closed, so the click below does reach the window
  // and it is the closed port that keeps anything from being sent.
  s.tick();
  QVERIFY(s.get("btnSerialSend")->isEnabled());
  QTest::keyClicks(s.get("edtSerialCommand"), "AT");
  s.click("btnSerialSend");
  QVERIFY(s.comm.outputs.empty());
}

void MainWindowTest::otherEventsDoNothing() {
  Session s;
  QVERIFY(s.show());
  s.open();
  s.tick();
  // Emptied after the open and the tick, so that whatever the log holds at the end was caused by
  // the actions below.
  s.comm.log.clear();

  // Choosing in a list, typing and Enter in either box: the controls' own
  // behaviour only, nothing reaches the port.
  s.choose("cboBaudRate", "115200");
  s.choose("cboOutputTerminator", "LF");
  QTest::keyClicks(s.get("edtSerialCommand"), "AT");
  QTest::keyClick(s.get("edtSerialCommand"), Qt::Key_Return);
  QTest::keyClicks(s.incoming(), "typed");
  // Return in the incoming area is ordinary typing and adds a line break there; in the command box
  // it does not stand in for Send.
  QTest::keyClick(s.incoming(), Qt::Key_Return);
  QCOMPARE(qt(s.comm.log), QStringList());
  QCOMPARE(s.incoming()->text(), QStringLiteral("typed\n"));
}

void MainWindowTest::closingClosesThePort_data() {
  QTest::addColumn<bool>("closeFails");
  QTest::newRow("port closes") << false;
  QTest::newRow("port refuses to close") << true;
}

void MainWindowTest::closingClosesThePort() {
  QFETCH(bool, closeFails);
  Session s;
  QVERIFY(s.show());
  s.open();
  // Makes sure that there is an open port to close, as the checks at the end would otherwise pass
  // for nothing.
  QVERIFY(s.comm.open);
  if (closeFails)
    s.comm.failNth("SetPortOpen(false)", 0, PortError{EIO, "Input/output error"});
  s.comm.log.clear();

  // The window has to accept the close even when the port refuses its own, or the user could not
  // leave. The timer must stop too, so that no tick runs for a closed window.
  QVERIFY(s.window.close());
  QVERIFY(!s.window.isVisible());
  QVERIFY(!s.timer()->isActive());
  if (closeFails) {
    QVERIFY(s.comm.open);
  } else {
    QVERIFY(!s.comm.open);
    // One close and no other call: the log was emptied just before the window was closed.
    QCOMPARE(qt(s.comm.log), QStringList{"SetPortOpen(false)"});
  }
}

// Creates the QApplication the widgets need and runs the slots. The moc output is included below
// because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
