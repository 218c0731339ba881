// The hex view over a long capture: the incoming area holding gigabytes of
// device output, then "Show as Hex" turned on, with its first paint; the
// text view's paint at the end beside it; the view put at random places
// (the scroll bar's thumb) and at both ends, each with its repaint; a tick
// received while it is shown; the heap before and after it is shown (rows
// are made as they are drawn, so it should not grow with the history); the
// byte search over all of it; and Copy of Select All (its first 2^20 rows).
//
// It needs the document to give the bytes as they came (IncomingView::
// rawBytes); without them it says so and measures nothing.
//
// Size by environment variable (megabytes):
//   TERVANE_BENCH_HISTORY_MB  device text held (default 2200)
#include <QApplication>
#include <QFont>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QScrollBar>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/bench_measures.h"
#include "bench/device_corpus.h"
#include "incoming/hex_view.h"
#include "incoming/incoming_view.h"
#include "incoming/text/raw_search.h"

using tervane::bench::DeviceCorpus;
using tervane::bench::envMegabytes;
using tervane::bench::heapInUse;
using tervane::bench::msSince;
using tervane::incoming::HexView;
using tervane::incoming::IncomingView;
using tervane::incoming::RawSearch;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kTickBytes = 6400;
constexpr QSize kAreaSize(670, 246); // mmoSerialIncoming at 96 dpi

template <typename F> double timed(F &&f) {
  const auto start = Clock::now();
  f();
  return msSince(start);
}

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const double historyMb = envMegabytes("TERVANE_BENCH_HISTORY_MB", 2200);
  const auto goal = static_cast<std::size_t>(historyMb * 1e6);

  IncomingView view;
  QFont font(QStringLiteral("DejaVu Sans Condensed"));
  font.setPointSizeF(7.5);
  view.setFont(font);
  view.resize(kAreaSize);
  view.show();
  if (!view.rawBytes()) {
    std::printf("The document does not give the bytes as they came: nothing to measure.\n");
    return 0;
  }
  std::printf("Holding %.0f MB of device text...\n", historyMb);
  std::fflush(stdout);
  DeviceCorpus corpus;
  std::string piece;
  std::size_t fed = 0;
  while (fed < goal) {
    piece.clear();
    corpus.next(piece, 1 << 20);
    view.appendUtf8(piece);
    fed += piece.size();
  }
  QApplication::processEvents();
  const double textPaint = timed([&] { view.viewport()->repaint(); });

  const std::size_t heapBefore = heapInUse();
  const double toggle = timed([&] {
    view.setShowHex(true);
    view.hexView()->viewport()->repaint();
  });
  const std::size_t heapAfter = heapInUse();
  HexView *hex = view.hexView();

  QScrollBar *bar = hex->verticalScrollBar();
  QRandomGenerator random(20);
  double thumbMean = 0, thumbMax = 0;
  constexpr int kThumbs = 50;
  for (int i = 0; i < kThumbs; ++i) {
    const double ms = timed([&] {
      bar->setValue(random.bounded(bar->maximum() + 1));
      hex->viewport()->repaint();
    });
    thumbMean += ms / kThumbs;
    thumbMax = std::max(thumbMax, ms);
  }
  const auto key = [&](Qt::Key k) {
    return timed([&] {
      QKeyEvent press(QEvent::KeyPress, k, Qt::ControlModifier);
      QApplication::sendEvent(hex, &press);
      hex->viewport()->repaint();
    });
  };
  const double home = key(Qt::Key_Home);
  const double end = key(Qt::Key_End);
  piece.clear();
  corpus.next(piece, kTickBytes);
  const double tick = timed([&] {
    view.appendUtf8(piece);
    hex->viewport()->repaint();
  });
  const bool followed = hex->topRow() == hex->rowCount() - hex->visibleRows();

  // The byte search over everything: a needle the corpus never holds.
  RawSearch search(*view.rawBytes());
  search.start("\x01\x02\x03", 0, true);
  const double searchMs = timed([&] {
    while (search.step(std::chrono::milliseconds(8)) == RawSearch::State::Running) {
    }
  });
  const double held = static_cast<double>(hex->size());

  hex->selectAll();
  QString copied;
  const double copyMs = timed([&] { copied = hex->copiedText(); });

  std::printf("\n%-52s %12.0f MB\n", "bytes held", held / 1e6);
  std::printf("%-52s %12.3f ms\n", "text view: repaint at the end", textPaint);
  std::printf("%-52s %12.3f ms\n", "Show as Hex, with its first paint", toggle);
  std::printf("%-52s %12.0f KB\n", "heap taken by showing it",
              (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / 1e3);
  std::printf("%-52s %8.3f / %.3f ms\n", "thumb at random places, repaint (mean / max)", thumbMean,
              thumbMax);
  std::printf("%-52s %12.3f ms\n", "Ctrl+Home, repaint", home);
  std::printf("%-52s %12.3f ms\n", "Ctrl+End, repaint", end);
  std::printf("%-52s %12.3f ms%s\n", "a 6.4 KB tick while shown, repaint", tick,
              followed ? "" : " (did not follow the end!)");
  std::printf("%-52s %12.0f MB/s (%s)\n", "byte search over all of it", held / 1e3 / searchMs,
              search.state() == RawSearch::State::NotFound ? "no match, as expected"
                                                           : "found a match?");
  std::printf("%-52s %12.0f ms (%lld rows, %.0f MB of text)\n", "Copy of Select All (capped)",
              copyMs, static_cast<long long>(copied.count(QLatin1Char('\n'))),
              static_cast<double>(copied.size()) / 1e6);
  return 0;
}
