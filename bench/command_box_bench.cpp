// Very long texts in the window's controls, in one run: the stock QLineEdit
// the window had against the command box (an 8 MiB paste, its repaints,
// taking it to send, clearing it, twelve 1 MiB pastes each cleared), and a
// 260 000-character error text in the error label, whole against cut where
// it is shown. Each side runs in a process of its own, so that neither's
// memory shows in the other's figures. Offscreen; never part of CTest.
//
//   build/bench/command_box_bench
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include "window/command_box.h"
#include "window/shown_text.h"
#include "window/wrapping_label.h"

using tervane::window::CommandBox;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
  double pasteMs, repaintMs, pasteMB, sendMs, clearMs, clearedMB, twelveMB, labelMs;
};

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double residentMB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

QString numbered(qsizetype length) {
  QString text;
  for (int i = 0; text.size() < length; ++i)
    text += QString::number(i) + QLatin1Char(',');
  text.truncate(length);
  return text;
}

// The text the window sends: the whole command, as UTF-8.
std::string commandOf(const QLineEdit &box, bool commandBox) {
  if (commandBox)
    return static_cast<const CommandBox &>(box).command().toStdString();
  return box.text().toStdString();
}

Figures measure(bool after) {
  int argc = 1;
  char name[] = "command_box_bench";
  char *argv[] = {name, nullptr};
  QApplication app(argc, argv);
  Figures f{};

  // The command box's place in the window at 96 dpi: 8775 × 315 twips.
  std::unique_ptr<QLineEdit> box;
  if (after)
    box = std::make_unique<CommandBox>();
  else {
    box = std::make_unique<QLineEdit>();
    box->setMaxLength(std::numeric_limits<int>::max());
  }
  box->resize(585, 21);
  box->show();
  (void)QTest::qWaitForWindowExposed(box.get());
  box->setFocus();

  QClipboard *clipboard = QApplication::clipboard();
  clipboard->setText(numbered(8 << 20));
  const double before = residentMB();
  auto start = Clock::now();
  QTest::keyClick(box.get(), Qt::Key_V, Qt::ControlModifier);
  box->repaint();
  f.pasteMs = msSince(start);
  f.pasteMB = residentMB() - before;
  start = Clock::now();
  for (int i = 0; i < 5; ++i)
    box->repaint();
  f.repaintMs = msSince(start) / 5;
  {
    start = Clock::now();
    const std::string sent = commandOf(*box, after);
    f.sendMs = msSince(start);
    if (sent.size() != std::size_t{8} << 20)
      std::fprintf(stderr, "sent %zu bytes of %d\n", sent.size(), 8 << 20);
  }
  start = Clock::now();
  QTest::keyClick(box.get(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(box.get(), Qt::Key_Delete);
  box->repaint();
  f.clearMs = msSince(start);
  QApplication::processEvents();
  f.clearedMB = residentMB() - before;

  clipboard->setText(numbered(1 << 20));
  const double beforeTwelve = residentMB();
  for (int i = 0; i < 12; ++i) {
    QTest::keyClick(box.get(), Qt::Key_V, Qt::ControlModifier);
    box->repaint();
    QTest::keyClick(box.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box.get(), Qt::Key_Delete);
    box->repaint();
    QApplication::processEvents();
  }
  f.twelveMB = residentMB() - beforeTwelve;
  box.reset();

  // The error label at 96 dpi in the status font, given a failed Open's text
  // for a 130 000-character host name mapped as a port, as the window gives
  // it: whole before, cut where it is shown now.
  tervane::window::WrappingLabel label;
  QFont font(QStringLiteral("DejaVu Sans Condensed"));
  font.setPointSizeF(8.25);
  font.setBold(true);
  label.setFont(font);
  label.setTextFormat(Qt::PlainText);
  label.setWordWrap(true);
  label.setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label.resize(221, 66);
  label.show();
  (void)QTest::qWaitForWindowExposed(&label);
  const std::string host(130000, 'h');
  const std::string error =
      "-3 - Name or service not known (" + host + ":" + host + ", TERVANE_COM1)";
  start = Clock::now();
  label.setText(after ? tervane::window::cutToLength(error, tervane::window::kLabelTextLimit)
                      : QString::fromStdString(error));
  label.repaint();
  f.labelMs = msSince(start);
  return f;
}

// Runs one side in a child process and reads its figures back.
bool measureApart(bool after, Figures &figures) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0)
    return false;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    const Figures f = measure(after);
    const bool written = ::write(pipeEnds[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    ::_exit(written ? 0 : 1);
  }
  ::close(pipeEnds[1]);
  const bool read =
      ::read(pipeEnds[0], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void row(const char *figure, double before, double after, const char *unit) {
  std::printf("| %-52s | %9.1f %s | %9.1f %s | %8.1f× |\n", figure, before, unit, after, unit,
              after > 0 ? before / after : 0.0);
}

} // namespace

int main() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  Figures before{}, after{};
  if (!measureApart(false, before) || !measureApart(true, after)) {
    std::fprintf(stderr, "a measurement failed\n");
    return 1;
  }
  std::printf("| %-52s | %12s | %12s | %9s |\n", "figure", "QLineEdit", "command box", "ratio");
  std::printf("|%s|%s|%s|%s|\n", std::string(54, '-').c_str(), std::string(14, '-').c_str(),
              std::string(14, '-').c_str(), std::string(11, '-').c_str());
  row("8 MiB paste (Ctrl+V) with its repaint", before.pasteMs, after.pasteMs, "ms");
  row("a repaint while it is held (each caret blink)", before.repaintMs, after.repaintMs, "ms");
  row("resident memory after the paste, above before", before.pasteMB, after.pasteMB, "MB");
  row("taking the command to send (8 MiB of UTF-8)", before.sendMs, after.sendMs, "ms");
  row("Ctrl+A, Delete and the repaint", before.clearMs, after.clearMs, "ms");
  row("resident memory once cleared, above before", before.clearedMB, after.clearedMB, "MB");
  row("twelve 1 MiB pastes, each cleared: memory added", before.twelveMB, after.twelveMB, "MB");
  row("error label, 260 000-character text: set, repaint", before.labelMs, after.labelMs, "ms");
  return 0;
}
