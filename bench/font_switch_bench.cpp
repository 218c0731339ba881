// "Fixed-Width Font" on a long history: the incoming area holding device
// output (device_corpus.h), the face switched on and off again, each turn of
// the event loop timed while the text is measured anew, with the total and
// the rate. The call that asks for the switch measures its first part at
// once, so it is timed as a turn too.
//
// Size by environment variable (megabytes):
//   TERVANE_BENCH_SWITCH_MB  device text held (default 1000)
#include <QApplication>
#include <QFontInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/device_corpus.h"
#include "incoming/incoming_view.h"

using tervane::bench::DeviceCorpus;
using tervane::incoming::IncomingView;

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Switches the face and turns the event loop until the view draws in it.
void timeSwitch(IncomingView &view, bool fixed, double megabytes) {
  const Clock::time_point start = Clock::now();
  view.setFixedWidthFont(fixed);
  const double first = ms(Clock::now() - start);
  double longest = 0;
  double last = 0;
  int turns = 1;
  while (QFontInfo(view.textFont()).fixedPitch() != fixed) {
    const Clock::time_point t = Clock::now();
    QCoreApplication::processEvents();
    last = ms(Clock::now() - t);
    longest = std::max(longest, last);
    ++turns;
  }
  const double total = ms(Clock::now() - start);
  std::printf("%s: %.0f ms in %d turns, %.2f ms a turn (the first, in the call, %.2f ms; the "
              "last, which puts the widths in use, %.2f ms; the longest %.2f ms); %.0f MB/s\n",
              fixed ? "fixed-width face on" : "own face back", total, turns, total / turns, first,
              last, longest, megabytes / (total / 1000));
}

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  bool ok = false;
  double megabytes = qEnvironmentVariable("TERVANE_BENCH_SWITCH_MB").toDouble(&ok);
  if (!ok || megabytes <= 0)
    megabytes = 1000;
  IncomingView view;
  view.resize(670, 246);
  view.show();
  const auto bytes = static_cast<std::size_t>(megabytes * 1e6);
  DeviceCorpus corpus;
  std::string piece;
  for (std::size_t fed = 0; fed < bytes; fed += piece.size()) {
    piece.clear();
    corpus.next(piece, std::min<std::size_t>(bytes - fed, 32 << 20));
    view.appendUtf8(piece);
  }
  std::printf("%.0f MB of device text held, %lld lines\n", megabytes,
              static_cast<long long>(view.lineCount()));
  timeSwitch(view, true, megabytes);
  timeSwitch(view, false, megabytes);
  return 0;
}
