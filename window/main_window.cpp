#include "window/main_window.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include "incoming/incoming_view.h"
#include "link/option_tables.h"
#include "window/command_box.h"
#include "window/event_loop_bridge.h"
#include "window/layout.h"
#include "window/list_arrow_style.h"
#include "window/log_menu.h"
#include "window/port_list.h"
#include "window/twips.h"
#include "window/widget_controls.h"
#include "window/wrapping_label.h"

// Outside any namespace, as Qt requires: the icon lives in a static library,
// whose resource table the linker would otherwise leave out.
static void initWindowResources() { Q_INIT_RESOURCE(window); }

namespace tervane::window {

namespace {

using incoming::IncomingView;
using link::List;

// A condensed face from the DejaVu family that the project installs: every
// caption and status text fits the narrow boxes of the layout in full.
constexpr const char *kFontFamily = "DejaVu Sans Condensed";
constexpr qreal kDialogPointSize = 7.5;
constexpr qreal kStatusPointSize = 8.25;

// Sizes in points, brought down to a whole number of pixels at the window's
// DPI: the font engine rounds a fractional pixel size to the nearest pixel,
// so at 120 dpi 7.5 pt would be drawn at 13 px instead of 12.5 and the widest
// captions would no longer fit the boxes, which grow only in proportion. At
// 96 and 144 dpi both sizes are whole pixels already and stay as they are.
QFont makeFont(qreal points, bool bold, int dpi) {
  QFont font(kFontFamily);
  const qreal pixels = std::floor(points * dpi / 72 + 1e-6);
  font.setPointSizeF(pixels * 72 / dpi);
  font.setBold(bold);
  return font;
}

// Colours come from the palette only, so a dark desktop theme carries
// through. A frame's top line runs through the middle of its caption, so that
// the controls placed just below a frame's top edge stay clear of both.
constexpr const char *kStyleSheet =
    "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.5em; }"
    "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 2px;"
    " background-color: palette(window); }";

using layout::at;
using layout::Place;

void place(QWidget *widget, const layout::Twips &t, const QWidget *window) {
  const int dpiX = window->logicalDpiX();
  const int dpiY = window->logicalDpiY();
  widget->setGeometry(twipsToPixels(t.left, dpiX), twipsToPixels(t.top, dpiY),
                      twipsToPixels(t.width, dpiX), twipsToPixels(t.height, dpiY));
}

QString latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// A control at its place in the layout, under its name there. Each control
// gets the window's font explicitly: under a style sheet Qt does not
// reliably pass a parent's font on to its children.
template <class W> W *make(QWidget *parent, const Place &where, QWidget *window) {
  // The harness clicks where the layout puts a control inside the parent
  // the layout names; a control made elsewhere would be missed there.
  if (parent->objectName() != latin1(where.parent))
    qFatal("%s is placed in %s, not in %s", where.name.data(), where.parent.data(),
           qPrintable(parent->objectName()));
  auto *widget = new W(parent); // owned by its parent
  widget->setObjectName(latin1(where.name));
  widget->setFont(window->font());
  place(widget, where.where, window);
  return widget;
}

template <class L = QLabel>
L *makeLabel(QWidget *parent, const Place &where, const QString &caption, QWidget *window) {
  auto *label = make<L>(parent, where, window);
  // Plain text: a status such as an error description must never be taken
  // for markup, and no caption carries an access key.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setText(caption);
  return label;
}

// The settings lists and their captions inside the port settings frame.
struct SettingRow {
  const Place *label;
  const char *caption;
  const Place *list;
  List which;
};

constexpr SettingRow kSettingRows[] = {
    {&at("lblPort"), "Port", &at("cboPort"), List::Port},
    {&at("lblBaud"), "Baud Rate", &at("cboBaudRate"), List::BaudRate},
    {&at("lblParity"), "Parity", &at("cboParity"), List::Parity},
    {&at("lblDataBits"), "Data Bits", &at("cboDataBits"), List::DataBits},
    {&at("lblStopBits"), "Stop Bits", &at("cboStopBits"), List::StopBits},
    {&at("lblFlowControl"), "Flow Control", &at("cboFlowControl"), List::FlowControl},
    {&at("lblInTerm"), "Input Terminator", &at("cboInputTerminator"), List::InputTerminator},
    {&at("lblOutTerm"), "Output Terminator", &at("cboOutputTerminator"), List::OutputTerminator},
    {&at("lblDTR"), "DTR", &at("cboDTR"), List::DTR},
    {&at("lblRTS"), "RTS", &at("cboRTS"), List::RTS},
};

// What a console needs sent that a command line cannot carry, each as one
// character on its own: to stop a running program (Ctrl+C), end input
// (Ctrl+D), suspend (Ctrl+Z) or leave a mode (Esc).
struct ConsoleKey {
  const char *caption;
  char code;
};

constexpr ConsoleKey kConsoleKeys[] = {
    {"Send Ctrl+C", '\x03'},
    {"Send Ctrl+D", '\x04'},
    {"Send Ctrl+Z", '\x1a'},
    {"Send Esc", '\x1b'},
};

} // namespace

MainWindow::MainWindow(port::CommControl &comm, port::EventSource &events, QWidget *parent)
    : MainWindow(Owned{comm, events, nullptr}, parent) {}

MainWindow::MainWindow(Owned component, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      owner_(std::move(component.owner)), comm_(component.comm), events_(component.events) {
  initWindowResources();
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("Tervane"));
  setAccessibleName(windowTitle());
  setWindowIcon(QIcon(QStringLiteral(":/tervane/tervane.png")));
  setFont(makeFont(kDialogPointSize, false, logicalDpiY()));
  constexpr layout::Twips size = at("frmMain").where;
  setFixedSize(twipsToPixels(size.width, logicalDpiX()), twipsToPixels(size.height, logicalDpiY()));

  setStyleSheet(QString::fromLatin1(kStyleSheet));

  createControls();

  link_ = std::make_unique<link::SerialLink>(state_, comm_, *controls_);
  comm_.OnComm = [this] { link_->OnComm(); };
  bridge_ = std::make_unique<EventLoopBridge>(events_);

  // The window's tick: SerialLink::Tick, the labels and then the text
  // received. The component's own periodic check (port::kPeriodicCheck, line
  // events and hang-ups) is another timer, the bridge's, of the same period.
  constexpr std::chrono::milliseconds kTmrMainInterval{250};
  tmrMain_ = new QTimer(this); // owned by the window
  tmrMain_->setObjectName(QStringLiteral("tmrMain"));
  tmrMain_->setInterval(kTmrMainInterval);
  connect(tmrMain_, &QTimer::timeout, this, [this] {
    link_->Tick();
    // A write of this tick's text that failed has stopped the log: said
    // once, and the menu's check mark goes.
    reportLogFailure(*link_, this);
    logToFile_->setChecked(link_->logging());
    describeStatus();
  });
}

MainWindow::~MainWindow() {
  // The component may outlive the window, and may report while it closes.
  comm_.OnComm = nullptr;
}

void MainWindow::createControls() {
  ControlWidgets w;

  auto *frame1 = make<QGroupBox>(this, at("Frame1"), this);
  frame1->setTitle(QStringLiteral("Com Port Settings"));
  frame1->setAccessibleName(frame1->title());

  for (const SettingRow &row : kSettingRows) {
    QLabel *label = makeLabel(frame1, *row.label, QString::fromLatin1(row.caption), this);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);

    QComboBox *box = row.which == List::Port ? make<PortList>(frame1, *row.list, this)
                                             : make<QComboBox>(frame1, *row.list, this);
    box->setEditable(false);
    // A screen reader names each list after its caption, and finds the
    // caption as the list's label.
    label->setAccessibleName(label->text());
    label->setBuddy(box);
    box->setAccessibleName(label->text());
    w.lists[static_cast<std::size_t>(row.which)] = box;
  }
  // A child of the window made after the lists: the window deletes its
  // children in the order they were made, so the style outlives them.
  auto *listStyle = new NarrowListArrowStyle(logicalDpiX());
  listStyle->setParent(this);
  for (QComboBox *box : w.lists)
    box->setStyle(listStyle);

  // The lists the load step does not fill (the terminators) are created
  // holding their items; the load step only selects in them.
  for (const link::OptionTable &table : link::optionTables()) {
    if (table.filledAtLoad)
      continue;
    QComboBox *box = w.lists[static_cast<std::size_t>(table.list)];
    for (std::string_view item : table.items)
      box->addItem(QString::fromUtf8(item.data(), static_cast<qsizetype>(item.size())));
    box->setCurrentIndex(-1); // nothing is chosen until the load step
  }

  auto *frame6 = make<QGroupBox>(this, at("Frame6"), this);
  frame6->setTitle(QStringLiteral("Serial Status"));
  frame6->setAccessibleName(frame6->title());
  frame6->setFont(makeFont(kStatusPointSize, false, logicalDpiY()));

  const QFont statusFont = makeFont(kStatusPointSize, true, logicalDpiY());
  w.serial = makeLabel(frame6, at("lblSerial"), {}, this);
  w.settings = makeLabel(frame6, at("lblSerialSettings"), {}, this);
  // An error names a device path, which may hold a name longer than a line.
  w.lastError = makeLabel<WrappingLabel>(frame6, at("lblSerialLastError"), {}, this);
  for (QLabel *status : {w.serial, w.settings, w.lastError}) {
    status->setFont(statusFont);
    status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  // A status label is named for what it shows; what it shows now is its
  // accessible description, kept in step by describeStatus().
  w.serial->setAccessibleName(QStringLiteral("Port state"));
  w.settings->setAccessibleName(QStringLiteral("Line settings"));
  w.lastError->setAccessibleName(QStringLiteral("Last error"));
  statusLabels_ = {w.serial, w.settings, w.lastError};
  QPalette errorPalette = w.lastError->palette();
  errorPalette.setColor(QPalette::WindowText, toQColor(link::kRed));
  w.lastError->setPalette(errorPalette);

  auto *btnConnect = make<QPushButton>(frame6, at("btnConnect"), this);
  auto *btnDisconnect = make<QPushButton>(frame6, at("btnDisconnect"), this);
  btnConnect->setText(QStringLiteral("Open Connection"));
  btnDisconnect->setText(QStringLiteral("Close Connection"));
  btnConnect->setAccessibleName(btnConnect->text());
  btnDisconnect->setAccessibleName(btnDisconnect->text());

  w.command = make<CommandBox>(this, at("edtSerialCommand"), this);
  w.send = make<QPushButton>(this, at("btnSerialSend"), this);
  w.send->setText(QStringLiteral("Send"));
  w.send->setAccessibleName(w.send->text());
  w.command->setAccessibleName(QStringLiteral("Command"));
  w.command->setEnabled(false);
  w.send->setEnabled(false);

  w.incoming = make<IncomingView>(this, at("mmoSerialIncoming"), this);
  // The area takes the window's dialog font, as every control with no font
  // of its own. It scrolls both ways and never wraps; Tab moves on to the
  // next control, and received text is nobody's edit to undo.
  w.incoming->setAccessibleName(QStringLiteral("Received text"));

  auto list = [&](List which) { return w.lists[static_cast<std::size_t>(which)]; };
  QWidget *const order[] = {w.incoming,
                            list(List::Port),
                            list(List::FlowControl),
                            list(List::Parity),
                            list(List::StopBits),
                            list(List::DataBits),
                            list(List::BaudRate),
                            list(List::InputTerminator),
                            list(List::OutputTerminator),
                            list(List::RTS),
                            list(List::DTR),
                            w.command,
                            w.send,
                            btnConnect,
                            btnDisconnect};
  for (std::size_t i = 1; i < std::size(order); ++i)
    setTabOrder(order[i - 1], order[i]);
  w.incoming->setFocus();

  controls_ = std::make_unique<WidgetControls>(w);

  connect(btnConnect, &QPushButton::clicked, this, [this] { link_->OpenConnection(); });
  connect(btnDisconnect, &QPushButton::clicked, this, [this] { link_->CloseConnection(); });
  connect(w.send, &QPushButton::clicked, this, [this] { link_->SendCommand(); });

  // Up and Down in the command box step through the commands sent.
  w.command->setRecall([this](CommandBox::Recall way, const QString &shown) {
    link::CommandHistory &history = link_->history();
    const std::string text = shown.toStdString();
    const auto found = way == CommandBox::Recall::Older ? history.older(text) : history.newer(text);
    return found ? std::optional(QString::fromStdString(*found)) : std::nullopt;
  });
  // The command box's menu sends what a line cannot carry: a break first,
  // then the console's control characters. "Send Break" stays in the menu
  // on a raw TCP port too: the window does not know which kind of line a
  // port number leads to, and the error label then says why none was sent.
  std::vector<CommandBox::MenuEntry> entries;
  entries.push_back({QStringLiteral("Send Break"), [this] { link_->SendBreak(); }});
  for (const ConsoleKey &key : kConsoleKeys)
    entries.push_back(
        {QString::fromLatin1(key.caption), [this, code = key.code] { link_->SendControl(code); }});
  w.command->setMenuEntries(std::move(entries));

  // "Log to File..." in the incoming area's menu: checking it asks for the
  // file and starts the log, unchecking it stops the log. The mark shows
  // whether the link logs, whatever the dialog or the file did.
  logToFile_ = new QAction(QStringLiteral("Log to File..."), this); // owned by the window
  logToFile_->setObjectName(QStringLiteral("logToFile"));
  logToFile_->setCheckable(true);
  connect(logToFile_, &QAction::triggered, this, [this](bool checked) {
    if (checked)
      startLogToFile(*link_, this);
    else
      link_->stopLog();
    logToFile_->setChecked(link_->logging());
  });
  w.incoming->setExtraActions({logToFile_});
}

void MainWindow::describeStatus() {
  // Only a change is passed on: each one is an event to the screen reader.
  for (QLabel *status : statusLabels_)
    if (status->accessibleDescription() != status->text())
      status->setAccessibleDescription(status->text());
}

bool MainWindow::event(QEvent *event) {
  const bool handled = QWidget::event(event);
  // When the desktop's palette changes (a theme switched while the program
  // runs), Qt passes the new one on to the window but not to the controls
  // under its style sheet, which would keep the old theme's colours: each
  // control takes its palette again (keeping what it set itself, such as
  // the error label's colour), and the style sheet, whose colours are taken
  // from the palette when it is applied, is applied again.
  if (event->type() == QEvent::ApplicationPaletteChange) {
    setStyleSheet(QString());
    for (QWidget *control : findChildren<QWidget *>())
      control->setPalette(control->palette());
    setStyleSheet(QString::fromLatin1(kStyleSheet));
  }
  return handled;
}

void MainWindow::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // The load step runs once, before the window is first seen.
  if (!loaded_ && !event->spontaneous()) {
    loaded_ = true;
    link_->Load();
    tmrMain_->start();
  }
}

void MainWindow::closeEvent(QCloseEvent *event) {
  link_->CloseConnection();
  tmrMain_->stop();
  event->accept(); // closing is never refused
}

} // namespace tervane::window
