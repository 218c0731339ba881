// The window on a screen of some DPI, on the xcb platform under a virtual X
// server (the offscreen platform always reports 96 dpi). The DPI comes from
// QT_FONT_DPI, one process per DPI: with Qt's high-DPI scaling the window
// grows by the device pixel ratio, without it (QT_ENABLE_HIGHDPI_SCALING=0)
// the logical DPI grows and the window turns its twips into more pixels.
// Either way the window keeps its proportions, and every caption, list item
// and status text, the longest ones included, fits its box in full. The error
// texts are the port component's own, made from real paths in a folder of
// the test's, from a pseudo-terminal held by another descriptor, and for the
// default devices from the texts' builder alone, so that no serial port of
// this machine is opened.
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <fstream>

#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QtTest>

#include <QMenu>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include "fake_component.h"
#include "fakes/pty.h"
#include "incoming/drawn_colours.h"
#include "incoming/incoming_view.h"
#include "port/device_path.h"
#include "port/serial_comm.h"
#include "port/tty/termios2_linux.h"
#include "window/main_window.h"
#include "window/wrapping_label.h"

using tervane::port::DevicePath;
using tervane::port::PortError;
using tervane::port::SerialComm;
using tervane::port::UniqueFd;
using tervane::port::test::Pty;
using tervane::window::MainWindow;
using tervane::window::WrappingLabel;
using tervane::window::test::FakeComponent;

namespace {

// The DPI this run is set up for, as the environment asks for it: the font
// DPI, times Qt's scale factor when one is set.
int requestedDpi() {
  const double scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                           ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                           : 1.0;
  return int(std::lround(qEnvironmentVariableIntValue("QT_FONT_DPI") * scale));
}

// The columns, in device pixels, in which two pictures of a widget differ
// between rows top and bottom: [first, last], or {-1, -1}.
std::pair<int, int> differingColumns(const QImage &a, const QImage &b, int top, int bottom) {
  int first = -1, last = -1;
  for (int x = 0; x < std::min(a.width(), b.width()); ++x)
    for (int y = std::max(top, 0); y <= std::min({bottom, a.height() - 1, b.height() - 1}); ++y)
      if (a.pixel(x, y) != b.pixel(x, y)) {
        if (first < 0)
          first = x;
        last = x;
        break;
      }
  return {first, last};
}

double contrast(QRgb a, QRgb b) { return tervane::incoming::contrastRatio(QColor(a), QColor(b)); }

// Device pixels per inch as the window sees them: its logical DPI times the
// scale Qt applies on top.
double effectiveDpi(const QWidget &w) { return w.logicalDpiX() * w.devicePixelRatioF(); }

QString describe(const QRect &r) {
  return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// What a control must show in full: its caption, its longest item, or the
// longest text the program writes into it.
QString longestItem(const QComboBox *box) {
  QString longest;
  const QFontMetrics fm(box->font());
  for (int i = 0; i < box->count(); ++i)
    if (fm.horizontalAdvance(box->itemText(i)) > fm.horizontalAdvance(longest))
      longest = box->itemText(i);
  return longest;
}

// The rectangle a control has for its text, and the one its text needs.
struct Fit {
  QRect box, needed;
};

// A label wraps its text at word boundaries; the error label also breaks a
// word longer than a line, and is measured as it lays its text out.
Fit fitOf(QLabel *label) {
  const QRect box = label->contentsRect();
  if (const auto *wrapping = dynamic_cast<const WrappingLabel *>(label))
    return {box, QRect(box.topLeft(), wrapping->wrappedTextSize(box.size()))};
  return {box, QFontMetrics(label->font())
                   .boundingRect(box, int(label->alignment()) | Qt::TextWordWrap, label->text())};
}

Fit fitOf(QPushButton *button) {
  QStyleOptionButton opt;
  opt.initFrom(button);
  opt.text = button->text();
  const QRect box = button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
  return {box, QFontMetrics(button->font())
                   .boundingRect(box, Qt::AlignCenter | Qt::TextShowMnemonic, button->text())};
}

Fit fitOf(QComboBox *list) {
  QStyleOptionComboBox opt;
  opt.initFrom(list);
  opt.editable = false;
  opt.subControls = QStyle::SC_All;
  const QRect box =
      list->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, list);
  return {box, QFontMetrics(list->font())
                   .boundingRect(box, Qt::AlignLeft | Qt::AlignVCenter, longestItem(list))};
}

// A frame's caption stands on its top line, in the box the style gives it:
// that box and a line of the caption's font lie inside the frame and clear
// of every control the frame holds.
Fit fitOf(QGroupBox *frame) {
  QStyleOptionGroupBox opt;
  opt.initFrom(frame);
  opt.text = frame->title();
  opt.lineWidth = 1;
  opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
  const QRect title =
      frame->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, frame);
  const QFontMetrics fm(frame->font());
  QRect free = frame->rect();
  for (const QWidget *child : frame->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
    free.setBottom(std::min(free.bottom(), child->geometry().top() - 1));
  const QRect text(title.topLeft(), QSize(fm.horizontalAdvance(frame->title()), fm.height()));
  return {free, title.united(text)};
}

// Device names as udev gives them in /dev/serial/by-id: the first breaks at
// its dashes, the second holds a name longer than a line of the error label.
const std::string kByIdPath = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
const std::string kLongByIdPath =
    "/dev/serial/by-id/usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_0001-if00-port0";
constexpr std::int16_t kMappedPort = 3;
constexpr const char *kMappedVariable = "TERVANE_COM3";

// What the component says when asked to open `path` as the mapped port.
PortError openError(const std::string &path) {
  ::setenv(kMappedVariable, path.c_str(), 1);
  SerialComm comm;
  PortError error{0, "opened"};
  if (auto s = comm.SetCommPort(kMappedPort); !s.ok())
    error = s.error();
  else if (auto opened = comm.SetPortOpen(true); !opened.ok())
    error = opened.error();
  ::unsetenv(kMappedVariable);
  return error;
}

} // namespace

Q_DECLARE_METATYPE(tervane::port::PortError)

class DpiTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void windowSize();
  void proportions_data();
  void proportions();
  void textsFit_data();
  void textsFit();
  void errorTextsFit_data();
  void errorTextsFit();
  void wordLongerThanALineBreaks();
  void listTextsClearTheArrow();
  void incomingScrollBarsStandOut();
  void contextMenuInTheWindowFont();

private:
  FakeComponent comm_;
  std::unique_ptr<MainWindow> window_;
  int dpi_ = 0;
};

void DpiTest::initTestCase() {
  dpi_ = requestedDpi();
  QVERIFY2(dpi_ > 0, "run with QT_FONT_DPI set");
  window_ = std::make_unique<MainWindow>(comm_, comm_);
  window_->show();
  QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  window_->findChild<QTimer *>(QStringLiteral("tmrMain"))->stop();
  // The platform must really give the DPI asked for, or nothing below is
  // measured at it.
  QCOMPARE(effectiveDpi(*window_), double(dpi_));
  qInfo("logical DPI %d, device pixel ratio %.2f", window_->logicalDpiX(),
        window_->devicePixelRatioF());
}

void DpiTest::windowSize() {
  // The client area, in device pixels, is 10365 x 6900 twips at this DPI.
  const double ratio = window_->devicePixelRatioF();
  const double width = window_->width() * ratio, height = window_->height() * ratio;
  const double wantWidth = 10365.0 * dpi_ / 1440, wantHeight = 6900.0 * dpi_ / 1440;
  QVERIFY2(std::abs(width - wantWidth) <= 1 && std::abs(height - wantHeight) <= 1,
           qPrintable(QStringLiteral("%1x%2 device pixels, want %3x%4")
                          .arg(width)
                          .arg(height)
                          .arg(wantWidth)
                          .arg(wantHeight)));
}

void DpiTest::proportions_data() {
  QTest::addColumn<QRect>("twips");
  // The frames and the controls outside them, and one control inside each
  // frame: their places and sizes scale with the DPI like the window's.
  QTest::newRow("Frame1") << QRect(165, 105, 6345, 2295);
  QTest::newRow("Frame6") << QRect(6675, 105, 3555, 2295);
  QTest::newRow("edtSerialCommand") << QRect(150, 2580, 8775, 315);
  QTest::newRow("btnSerialSend") << QRect(9000, 2580, 1200, 315);
  QTest::newRow("mmoSerialIncoming") << QRect(150, 3060, 10050, 3690);
  QTest::newRow("cboOutputTerminator") << QRect(4440, 1035, 1500, 315);
  QTest::newRow("lblSerialLastError") << QRect(120, 900, 3315, 990);
}

void DpiTest::proportions() {
  QFETCH(QRect, twips);
  auto *control = window_->findChild<QWidget *>(QString::fromLatin1(QTest::currentDataTag()));
  QVERIFY(control);
  const double ratio = window_->devicePixelRatioF();
  const QRect got = control->geometry();
  const double want[] = {twips.x() * dpi_ / 1440.0, twips.y() * dpi_ / 1440.0,
                         twips.width() * dpi_ / 1440.0, twips.height() * dpi_ / 1440.0};
  const double have[] = {got.x() * ratio, got.y() * ratio, got.width() * ratio,
                         got.height() * ratio};
  for (int i = 0; i < 4; ++i)
    QVERIFY2(std::abs(have[i] - want[i]) <= 1,
             qPrintable(QStringLiteral("%1 logical px at ratio %2, want %3 %4 %5 %6 device px")
                            .arg(describe(got))
                            .arg(ratio)
                            .arg(want[0])
                            .arg(want[1])
                            .arg(want[2])
                            .arg(want[3])));
}

void DpiTest::textsFit_data() {
  QTest::addColumn<QString>("control");
  QTest::addColumn<QString>("text"); // set into a status label first; empty for captions

  for (const char *name : {"Frame1",
                           "Frame6",
                           "lblPort",
                           "lblBaud",
                           "lblParity",
                           "lblDataBits",
                           "lblStopBits",
                           "lblFlowControl",
                           "lblInTerm",
                           "lblOutTerm",
                           "lblDTR",
                           "lblRTS",
                           "btnConnect",
                           "btnDisconnect",
                           "btnSerialSend",
                           "cboPort",
                           "cboBaudRate",
                           "cboParity",
                           "cboDataBits",
                           "cboStopBits",
                           "cboFlowControl",
                           "cboInputTerminator",
                           "cboOutputTerminator",
                           "cboDTR",
                           "cboRTS"})
    QTest::newRow(name) << QString::fromLatin1(name) << QString();

  // The longest status texts the program writes.
  QTest::newRow("port open on COM16")
      << "lblSerial" << QStringLiteral("Serial port currently open on COM16");
  QTest::newRow("port closed") << "lblSerial" << QStringLiteral("Serial port currently closed");
  QTest::newRow("widest settings") << "lblSerialSettings" << QStringLiteral("256000,S,8,1.5");
  QTest::newRow("open error, wrapped")
      << "lblSerialLastError" << QStringLiteral("2 - No such file or directory");
  QTest::newRow("permission error, wrapped")
      << "lblSerialLastError" << QStringLiteral("13 - Permission denied");
  QTest::newRow("line error") << "lblSerialLastError" << QStringLiteral("Unexpected DCB Error");
}

void DpiTest::textsFit() {
  QFETCH(QString, control);
  QFETCH(QString, text);
  QWidget *w = window_->findChild<QWidget *>(control);
  QVERIFY(w);

  Fit fit;
  QString shown;
  if (auto *label = qobject_cast<QLabel *>(w)) {
    if (!text.isEmpty())
      label->setText(text);
    fit = fitOf(label);
    shown = label->text();
  } else if (auto *button = qobject_cast<QPushButton *>(w)) {
    fit = fitOf(button);
    shown = button->text();
  } else if (auto *list = qobject_cast<QComboBox *>(w)) {
    QVERIFY2(list->count() > 0, "the load step has filled the list");
    fit = fitOf(list);
    shown = longestItem(list);
  } else if (auto *frame = qobject_cast<QGroupBox *>(w)) {
    fit = fitOf(frame);
    shown = frame->title();
  } else {
    QFAIL("no text to measure in this kind of control");
  }
  QVERIFY(!shown.isEmpty());
  QVERIFY2(fit.box.contains(fit.needed),
           qPrintable(QStringLiteral("\"%1\" needs %2, has %3")
                          .arg(shown, describe(fit.needed), describe(fit.box))));
}

void DpiTest::errorTextsFit_data() {
  QTest::addColumn<PortError>("error");

  // The default devices, never opened here: the texts' builder alone, for
  // the port with the longest name.
  const DevicePath com16{16, "/dev/ttyS15", false};
  for (int err : {EACCES, ENOENT, EBUSY, ENOTTY, EIO})
    QTest::newRow(qPrintable(QStringLiteral("COM16, errno %1").arg(err)))
        << tervane::port::deviceError(err, com16);
  // A USB adapter mapped by its stable name.
  const DevicePath byId{kMappedPort, kByIdPath, true};
  for (int err : {EACCES, ENOENT, EBUSY, ENOTTY, EIO})
    QTest::newRow(qPrintable(QStringLiteral("by-id, errno %1").arg(err)))
        << tervane::port::deviceError(err, byId);
  QTest::newRow("long by-id name, no permission")
      << tervane::port::deviceError(EACCES, DevicePath{kMappedPort, kLongByIdPath, true});

  // Line settings the system cannot express, as the component refuses them.
  using tervane::port::LineSettings;
  using tervane::port::Parity;
  using tervane::port::StopBits;
  const LineSettings refused[] = {{9600, Parity::None, 4, StopBits::One},
                                  {9600, Parity::None, 8, StopBits::OneAndHalf},
                                  {9600, Parity::None, 5, StopBits::Two}};
  for (const LineSettings &settings : refused)
    QTest::newRow(formatLineSettings(settings).c_str())
        << tervane::port::buildLineConfig(tervane::port::LineConfig{}, settings, 0).error();

  // Paths the component looks at for itself, in a folder named like
  // /dev/serial/by-id.
  static QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const std::string byIdDir = dir.path().toStdString() + "/serial/by-id";
  QVERIFY(QDir().mkpath(QString::fromStdString(byIdDir)));
  const std::string name = byIdDir + kByIdPath.substr(kByIdPath.rfind('/'));
  QTest::newRow("missing device") << openError(name);
  QVERIFY(QDir().mkpath(QString::fromStdString(name + ".d")));
  QTest::newRow("a folder") << openError(name + ".d");
  { std::ofstream(name + ".txt") << "not a port"; }
  QTest::newRow("a regular file") << openError(name + ".txt");
  QCOMPARE(::symlink((byIdDir + "/gone").c_str(), name.c_str()), 0);
  QTest::newRow("a link to a device that is gone") << openError(name);

  // A pseudo-terminal another program holds.
  Pty pty;
  QVERIFY(pty.ok());
  UniqueFd holder(::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  QVERIFY(holder.valid());
  QCOMPARE(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
  QTest::newRow("device in use") << openError(pty.slavePath());
}

// Open Connection fails with the component's own error: the label shows
// "<number> - <description>" in full.
void DpiTest::errorTextsFit() {
  QFETCH(PortError, error);
  QVERIFY2(error.number != 0, error.description.c_str());
  comm_.failNth("SetPortOpen(true)", 0, error);
  window_->findChild<QPushButton *>(QStringLiteral("btnConnect"))->click();
  QMetaObject::invokeMethod(window_->findChild<QTimer *>(QStringLiteral("tmrMain")), "timeout");

  auto *label = window_->findChild<QLabel *>(QStringLiteral("lblSerialLastError"));
  QVERIFY(label);
  const QString shown =
      QString::fromStdString(std::to_string(error.number) + " - " + error.description);
  QCOMPARE(label->text(), shown);
  const Fit fit = fitOf(label);
  QVERIFY2(fit.box.contains(fit.needed),
           qPrintable(QStringLiteral("\"%1\" needs %2, has %3")
                          .arg(shown, describe(fit.needed), describe(fit.box))));
}

// A name longer than a line is carried on to the next line, not cut off at
// the label's right edge: the drawing has ink on the lines below the first.
void DpiTest::wordLongerThanALineBreaks() {
  auto *label = window_->findChild<QLabel *>(QStringLiteral("lblSerialLastError"));
  QVERIFY(label);
  const QString word(80, QLatin1Char('W'));
  label->setText(word);
  QCOMPARE(label->text(), word); // nothing inserted to make it break
  const QFontMetrics fm(label->font());
  QVERIFY(fm.horizontalAdvance(word) > 2 * label->contentsRect().width());

  QImage image(label->size() * window_->devicePixelRatio(), QImage::Format_RGB32);
  image.setDevicePixelRatio(window_->devicePixelRatio());
  image.fill(Qt::white);
  label->render(&image, {}, {}, QWidget::DrawChildren); // the text alone, on white
  // Each of the first three lines holds ink.
  const int rowsPerLine = int(fm.lineSpacing() * window_->devicePixelRatio());
  for (int line = 0; line < 3; ++line) {
    bool inked = false;
    for (int y = line * rowsPerLine; y < (line + 1) * rowsPerLine && !inked; ++y)
      for (int x = 0; x < image.width() && !inked; ++x)
        inked = image.pixelColor(x, y) != QColor(Qt::white);
    QVERIFY2(inked, qPrintable(QStringLiteral("line %1 is empty").arg(line + 1)));
  }
}

// The first column, from `from` on, in which a picture differs clearly from
// its column `reference` between rows top and bottom: where the drawing of
// something on a plain background starts.
int firstInkFrom(const QImage &image, int from, int reference, int top, int bottom) {
  for (int x = from; x < image.width(); ++x)
    for (int y = top; y <= bottom; ++y) {
      const QColor a = image.pixelColor(x, y), b = image.pixelColor(reference, y);
      if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
              std::abs(a.blue() - b.blue()) >
          60)
        return x;
    }
  return -1;
}

// Every item of every list, drawn: its last column of ink stays clear of the
// arrow's by more than a hairline (font metrics alone miss the overhang of a
// glyph such as 'f', and the arrow is drawn inside its box).
void DpiTest::listTextsClearTheArrow() {
  const double ratio = window_->devicePixelRatioF();
  const int gap = int(std::ceil(3 * ratio)); // three pixels at 96 dpi
  for (QComboBox *box : window_->findChildren<QComboBox *>()) {
    QStyleOptionComboBox opt;
    opt.initFrom(box);
    opt.subControls = QStyle::SC_All;
    const QRect arrow =
        box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, box);
    const QRect field =
        box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box);
    const int current = box->currentIndex();
    box->addItem(QString());
    box->setCurrentIndex(box->count() - 1);
    const QImage blank = box->grab().toImage();
    box->removeItem(box->count() - 1);
    const int top = int(std::ceil(3 * ratio)), bottom = int((box->height() - 4) * ratio);
    const int arrowInk = firstInkFrom(blank, int(arrow.left() * ratio),
                                      int(field.center().x() * ratio), top, bottom);
    QVERIFY2(arrowInk >= 0, "the arrow is drawn");
    for (int i = 0; i < box->count(); ++i) {
      box->setCurrentIndex(i);
      const QImage drawn = box->grab().toImage();
      const int last = differingColumns(drawn, blank, top, bottom).second;
      QVERIFY2(last >= 0, qPrintable(box->itemText(i) + " is drawn"));
      QVERIFY2(arrowInk - last > gap,
               qPrintable(QStringLiteral("%1: \"%2\" is inked up to column %3, the arrow from "
                                         "column %4")
                              .arg(box->objectName(), box->itemText(i))
                              .arg(last)
                              .arg(arrowInk)));
    }
    box->setCurrentIndex(current);
  }
}

// The incoming area's scroll bars, drawn: the thumb stands out from the
// groove, and a frame line runs along the bar's outer edge, at any scale.
void DpiTest::incomingScrollBarsStandOut() {
  auto *view = window_->findChild<tervane::incoming::IncomingView *>();
  QVERIFY(view);
  QString lines;
  for (int i = 0; i < 400; ++i)
    lines += QStringLiteral("line %1 of text wider than the area, ").arg(i).repeated(12) + u'\n';
  view->appendText(lines);
  view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
  view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum() / 2);
  for (QScrollBar *bar : {view->verticalScrollBar(), view->horizontalScrollBar()}) {
    QVERIFY(bar->isVisible() && bar->maximum() > 0);
    const QImage image = bar->grab().toImage();
    const double ratio = image.devicePixelRatio();
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.pageStep = bar->pageStep();
    opt.singleStep = bar->singleStep();
    const QRect thumb =
        bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar);
    const QRect groove =
        bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarGroove, bar);
    const bool vertical = bar->orientation() == Qt::Vertical;
    // A point of the groove well clear of the thumb, and the thumb's centre.
    const QPoint thumbCentre = thumb.center() * ratio;
    const QPoint grooveAt =
        (vertical
             ? QPoint(groove.center().x(), groove.top() + (thumb.top() - groove.top()) / 2)
             : QPoint(groove.left() + (thumb.left() - groove.left()) / 2, groove.center().y())) *
        ratio;
    const double thumbContrast = contrast(image.pixel(thumbCentre), image.pixel(grooveAt));
    QVERIFY2(thumbContrast >= 2.0, qPrintable(QStringLiteral("thumb %1 on groove %2: contrast %3")
                                                  .arg(QColor(image.pixel(thumbCentre)).name(),
                                                       QColor(image.pixel(grooveAt)).name())
                                                  .arg(thumbContrast)));
    // Across the bar at the groove point, the outer edges hold a line.
    for (const bool far : {false, true}) {
      const int edge = vertical ? (far ? image.width() - 1 : 0) : (far ? image.height() - 1 : 0);
      const QPoint at = vertical ? QPoint(edge, grooveAt.y()) : QPoint(grooveAt.x(), edge);
      QVERIFY2(contrast(image.pixel(at), image.pixel(grooveAt)) >= 1.5,
               qPrintable(QStringLiteral("%1 edge %2 is %3 on a groove of %4")
                              .arg(vertical ? "vertical" : "horizontal", far ? "far" : "near",
                                   QColor(image.pixel(at)).name(),
                                   QColor(image.pixel(grooveAt)).name())));
    }
  }
}

void DpiTest::contextMenuInTheWindowFont() {
  auto *view = window_->findChild<tervane::incoming::IncomingView *>();
  QVERIFY(view);
  const std::unique_ptr<QMenu> menu(view->createContextMenu(nullptr));
  const QFontInfo got(menu->font()), want(window_->font());
  QCOMPARE(got.family(), want.family());
  QCOMPARE(got.pixelSize(), want.pixelSize());
}

QTEST_MAIN(DpiTest)
#include "dpi_test.moc"
