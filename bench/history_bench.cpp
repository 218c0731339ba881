// Long captures: the incoming area holding gigabytes of device output, with
// the compressed store (cold chunks packed with zstd) beside the previous
// store in the same run. The previous store is the same code with nothing
// packed and the 4 KiB chunks it had, given the text as UTF-16 as the window
// gave it then.
//
// For each store: memory per character held (heap), against what zstd at
// level 1 reaches on the same text cut into 64 KiB blocks; then, with all of
// it held, a tick as the window makes it (6.4 KB appended, the caret put
// before the last character), also with the repaint after it, Ctrl+Home,
// Ctrl+End, PgUp through old text and the scroll bar's thumb put at random
// places, each with its repaint; copies of selections deep in the history;
// and Select All then Copy of everything, with its time and peak memory,
// checked against the text that was fed. Then memory per character on
// random printable text, which nothing compresses much.
//
// The text is made up as a device sends it (device_corpus.h), from a fixed
// seed, as it is fed; it never exists whole outside the area.
//
// Sizes by environment variables (megabytes):
//   TERVANE_BENCH_HISTORY_MB  device text held (default 2200)
//   TERVANE_BENCH_RANDOM_MB   random text held (default 100)
// Set TERVANE_BENCH_NO_PREVIOUS=1 to leave the previous store out.
#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QScrollBar>

#include <malloc.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_measures.h"
#include "bench/device_corpus.h"
#include "incoming/incoming_view.h"

using tervane::bench::DeviceCorpus;
using tervane::bench::envMegabytes;
using tervane::bench::heapInUse;
using tervane::bench::msSince;
using tervane::bench::RandomText;
using tervane::incoming::IncomingView;
using tervane::incoming::TextStore;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kTickBytes = 6400;
constexpr std::size_t kReferenceBlock = 64 * 1024;
constexpr QSize kAreaSize(670, 246); // mmoSerialIncoming at 96 dpi

// Resident and peak resident memory (VmRSS, VmHWM) in bytes.
std::size_t statusField(const char *field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0)
      return std::stoull(line.substr(std::string(field).size())) * 1024;
  return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// What zstd at level 1 makes of text cut into 64 KiB blocks.
class Reference {
public:
  // Its own buffers and zstd's tables are made here, at their full size,
  // so that the memory it takes is not counted as the store's.
  Reference() : ctx_(ZSTD_createCCtx()) {
    pending_.reserve(2 * kReferenceBlock);
    out_.resize(ZSTD_compressBound(kReferenceBlock));
    std::string warm(kReferenceBlock, 'x');
    ZSTD_compressCCtx(ctx_, out_.data(), out_.size(), warm.data(), warm.size(), 1);
  }
  ~Reference() { ZSTD_freeCCtx(ctx_); }
  Reference(const Reference &) = delete;
  Reference &operator=(const Reference &) = delete;
  void add(std::string_view text) {
    pending_ += text;
    while (pending_.size() >= kReferenceBlock)
      flush(kReferenceBlock);
  }
  std::size_t total() {
    flush(pending_.size());
    return total_;
  }

private:
  void flush(std::size_t n) {
    if (n == 0)
      return;
    total_ += ZSTD_compressCCtx(ctx_, out_.data(), out_.size(), pending_.data(), n, 1);
    pending_.erase(0, n);
  }
  ZSTD_CCtx *ctx_;
  std::string pending_, out_;
  std::size_t total_ = 0;
};

QFont dialogFont() {
  QFont font(QStringLiteral("DejaVu Sans Condensed"));
  font.setPointSizeF(7.5);
  return font;
}

struct Timing {
  double mean = 0, max = 0;
  void add(double ms, int n) {
    mean += ms / n;
    max = std::max(max, ms);
  }
};

struct Figures {
  double perChar = 0, referencePerChar = 0, fillMBps = 0;
  double charsHeld = 0;
  Timing tick, tickPainted, pageUp, thumb;
  double home = 0, end = 0, deepCopyMs = 0, copyAllS = 0, copyPeakMB = 0;
  bool copiesRight = false;
};

std::unique_ptr<IncomingView> newView(bool compressed) {
  const auto chunk =
      static_cast<std::size_t>(qEnvironmentVariableIntValue("TERVANE_BENCH_CHUNK_BYTES"));
  auto view = compressed ? (chunk ? std::make_unique<IncomingView>(chunk, TextStore::Cold{})
                                  : std::make_unique<IncomingView>())
                         : std::make_unique<IncomingView>(std::size_t{4096}, TextStore::Cold{0, 2});
  view->setFont(dialogFont());
  view->resize(kAreaSize);
  view->show();
  QApplication::processEvents();
  return view;
}

// The compressed store takes received UTF-8 as it is; the previous one was
// given it turned into UTF-16, as the window did then.
void feed(IncomingView &view, bool compressed, const std::string &text) {
  if (compressed)
    view.appendUtf8(text);
  else
    view.appendText(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

double key(IncomingView &view, int k, Qt::KeyboardModifiers mods) {
  const Clock::time_point start = Clock::now();
  QKeyEvent press(QEvent::KeyPress, k, mods);
  QApplication::sendEvent(&view, &press);
  view.viewport()->repaint();
  return msSince(start);
}

// Compares the whole text against the corpus made anew from its seed.
bool sameAsFed(QStringView text, std::size_t bytes) {
  DeviceCorpus corpus;
  std::string piece;
  qsizetype at = 0;
  for (std::size_t fed = 0; fed < bytes;) {
    piece.clear();
    corpus.next(piece, std::min<std::size_t>(bytes - fed, 32 << 20));
    fed += piece.size();
    const QString expected = QString::fromUtf8(piece.data(), qsizetype(piece.size()));
    if (text.mid(at, expected.size()) != expected)
      return false;
    at += expected.size();
  }
  return at == text.size();
}

Figures history(bool compressed, std::size_t bytes) {
  Figures f;
  Reference reference;
  DeviceCorpus corpus;
  std::string tick;
  tick.reserve(2 * kTickBytes);
  malloc_trim(0);
  const std::size_t heap = heapInUse();
  std::unique_ptr<IncomingView> view = newView(compressed);
  double fillMs = 0;
  std::size_t fed = 0;
  int appends = 0;
  while (fed < bytes) {
    tick.clear();
    corpus.next(tick, std::min(kTickBytes, bytes - fed));
    fed += tick.size();
    const Clock::time_point start = Clock::now();
    feed(*view, compressed, tick);
    fillMs += msSince(start);
    // Now and then what the event loop does between two ticks: left to pile
    // up, the events posted would make each post slower than the last.
    if (++appends % 64 == 0)
      QApplication::processEvents();
    if (compressed)
      reference.add(tick);
  }
  f.charsHeld = double(view->length());
  view->setCaretPosition(view->length() - 1);
  view->viewport()->repaint();
  f.perChar = double(heapInUse() - heap) / f.charsHeld;
  if (compressed)
    f.referencePerChar = double(reference.total()) / f.charsHeld;
  f.fillMBps = double(fed) / 1e3 / fillMs;

  // Ticks go on after the text held; they are not part of the check below.
  DeviceCorpus more(99);
  constexpr int kTicks = 200;
  for (int i = 0; i < kTicks; ++i) {
    tick.clear();
    more.next(tick, kTickBytes);
    const Clock::time_point start = Clock::now();
    feed(*view, compressed, tick);
    view->setCaretPosition(view->length() - 1);
    f.tick.add(msSince(start), kTicks);
    view->viewport()->repaint();
    f.tickPainted.add(msSince(start), kTicks);
  }
  f.home = key(*view, Qt::Key_Home, Qt::ControlModifier);
  f.end = key(*view, Qt::Key_End, Qt::ControlModifier);
  view->setCaretPosition(view->length() / 2);
  view->viewport()->repaint();
  constexpr int kPages = 100;
  for (int i = 0; i < kPages; ++i)
    f.pageUp.add(key(*view, Qt::Key_PageUp, Qt::NoModifier), kPages);
  QRandomGenerator rng(5);
  QScrollBar *bar = view->verticalScrollBar();
  constexpr int kPlaces = 50;
  for (int i = 0; i < kPlaces; ++i) {
    const int to = int(rng.bounded(bar->maximum() + 1));
    const Clock::time_point start = Clock::now();
    bar->setSliderPosition(to); // as a drag of the thumb does, with tracking on
    view->viewport()->repaint();
    f.thumb.add(msSince(start), kPlaces);
  }

  // Selections that start or end deep in the history.
  QClipboard *clipboard = QGuiApplication::clipboard();
  const qsizetype length = view->length();
  const qsizetype deep[][2] = {{length / 3, length / 3 + (8 << 20)},
                               {std::max<qsizetype>(0, length / 2 - (8 << 20)), length / 2},
                               {length / 5, length - length / 5}};
  std::vector<QString> deepCopies;
  for (const auto &range : deep) {
    view->setSelection(range[0], range[1]);
    const Clock::time_point start = Clock::now();
    view->copy();
    const double ms = msSince(start);
    if (range[1] - range[0] <= (8 << 20))
      f.deepCopyMs = std::max(f.deepCopyMs, ms);
    deepCopies.push_back(clipboard->text());
    clipboard->clear();
  }

  // Select All, then Copy: the time of the copy, and the memory it takes
  // above what was resident before.
  malloc_trim(0);
  const std::size_t before = statusField("VmRSS:");
  resetPeak();
  key(*view, Qt::Key_A, Qt::ControlModifier);
  const Clock::time_point start = Clock::now();
  key(*view, Qt::Key_C, Qt::ControlModifier);
  f.copyAllS = msSince(start) / 1e3;
  f.copyPeakMB = double(statusField("VmHWM:") - before) / 1e6;
  {
    const QString all = clipboard->text();
    const qsizetype fedChars = qsizetype(f.charsHeld);
    f.copiesRight = all.size() == length && sameAsFed(QStringView(all).left(fedChars), bytes);
    for (std::size_t i = 0; i < deepCopies.size(); ++i)
      f.copiesRight = f.copiesRight &&
                      deepCopies[i] == QStringView(all).mid(deep[i][0], deep[i][1] - deep[i][0]);
  }
  clipboard->clear();
  return f;
}

double randomPerChar(std::size_t bytes, double *reference) {
  Reference ref;
  RandomText text;
  std::string tick;
  tick.reserve(2 * kTickBytes);
  int appends = 0;
  malloc_trim(0);
  const std::size_t heap = heapInUse();
  std::unique_ptr<IncomingView> view = newView(true);
  for (std::size_t fed = 0; fed < bytes;) {
    tick.clear();
    text.next(tick, kTickBytes);
    fed += tick.size();
    view->appendUtf8(tick);
    if (++appends % 64 == 0)
      QApplication::processEvents();
    ref.add(tick);
  }
  const double chars = double(view->length());
  const double perChar = double(heapInUse() - heap) / chars;
  *reference = double(ref.total()) / chars;
  return perChar;
}

void row(const char *figure, const std::string &ours, const std::string &previous,
         const char *target, bool met) {
  std::printf("%-52s %18s %18s  %s%s\n", figure, ours.c_str(), previous.c_str(), target,
              *target ? (met ? "  met" : "  MISSED") : "");
}

std::string num(double v, const char *unit, int digits = 3) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f %s", digits, v, unit);
  return buf;
}

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const double historyMb = envMegabytes("TERVANE_BENCH_HISTORY_MB", 2200);
  const double randomMb = envMegabytes("TERVANE_BENCH_RANDOM_MB", 100);
  const bool withPrevious = qEnvironmentVariableIsEmpty("TERVANE_BENCH_NO_PREVIOUS");
  const auto bytes = static_cast<std::size_t>(historyMb * 1e6);

  std::printf("Holding %.0f MB of device text in the compressed store...\n", historyMb);
  std::fflush(stdout);
  const Figures ours = history(true, bytes);
  Figures previous;
  if (withPrevious) {
    std::printf("...and in the previous store...\n");
    std::fflush(stdout);
    previous = history(false, bytes);
  }
  std::printf("...and %.0f MB of random text.\n\n", randomMb);
  double randomReference = 0;
  const double randomOurs =
      randomPerChar(static_cast<std::size_t>(randomMb * 1e6), &randomReference);

  const auto prev = [&](double v, const char *unit, int digits = 3) {
    return withPrevious ? num(v, unit, digits) : std::string("-");
  };
  std::printf("%-52s %18s %18s  %s\n", "figure", "compressed store", "previous store",
              "target (compressed)");
  char figure[96];
  std::snprintf(figure, sizeof figure, "memory per character, %.0f MB of device text", historyMb);
  row(figure, num(ours.perChar, "B"), prev(previous.perChar, "B"), "", true);
  row("  zstd level 1 on the same text in 64 KiB blocks", num(ours.referencePerChar, "B"), "", "",
      true);
  const double overReference = ours.perChar / ours.referencePerChar;
  row("  compressed store / zstd in 64 KiB blocks", num(overReference, "x"), "", "<= 1.15x",
      overReference <= 1.15);
  row("memory per character, random printable text", num(randomOurs, "B"), "", "<= 1.2 B",
      randomOurs <= 1.2);
  row("  zstd level 1 on it in 64 KiB blocks", num(randomReference, "B"), "", "", true);
  row("filling the area (appending UTF-8)", num(ours.fillMBps, "MB/s", 0),
      prev(previous.fillMBps, "MB/s", 0), "", true);
  row("tick of 6.4 KB with all of it held, mean", num(ours.tick.mean, "ms"),
      prev(previous.tick.mean, "ms"), "<= 1 ms", ours.tick.mean <= 1);
  row("tick of 6.4 KB with all of it held, worst of 200", num(ours.tick.max, "ms"),
      prev(previous.tick.max, "ms"), "<= 1 ms", ours.tick.max <= 1);
  row("  the same tick with the repaint after it, mean", num(ours.tickPainted.mean, "ms"),
      prev(previous.tickPainted.mean, "ms"), "", true);
  row("  the same tick with the repaint after it, worst", num(ours.tickPainted.max, "ms"),
      prev(previous.tickPainted.max, "ms"), "", true);
  row("Ctrl+Home and its repaint", num(ours.home, "ms"), prev(previous.home, "ms"), "<= 16 ms",
      ours.home <= 16);
  row("Ctrl+End and its repaint", num(ours.end, "ms"), prev(previous.end, "ms"), "<= 16 ms",
      ours.end <= 16);
  row("PgUp through old text, worst of 100", num(ours.pageUp.max, "ms"),
      prev(previous.pageUp.max, "ms"), "<= 16 ms", ours.pageUp.max <= 16);
  row("PgUp through old text, mean", num(ours.pageUp.mean, "ms"), prev(previous.pageUp.mean, "ms"),
      "", true);
  row("thumb to a random place, worst of 50", num(ours.thumb.max, "ms"),
      prev(previous.thumb.max, "ms"), "<= 16 ms", ours.thumb.max <= 16);
  row("thumb to a random place, mean", num(ours.thumb.mean, "ms"), prev(previous.thumb.mean, "ms"),
      "", true);
  row("copy of 8 MB deep in the history, worst", num(ours.deepCopyMs, "ms", 1),
      prev(previous.deepCopyMs, "ms", 1), "", true);
  row("Select All then Copy of everything: time", num(ours.copyAllS, "s", 2),
      prev(previous.copyAllS, "s", 2), "", true);
  row("Select All then Copy: peak memory above resident", num(ours.copyPeakMB, "MB", 0),
      prev(previous.copyPeakMB, "MB", 0), "", true);
  row("every copy equals the text fed", ours.copiesRight ? "yes" : "NO",
      withPrevious ? (previous.copiesRight ? "yes" : "NO") : "-", "yes",
      ours.copiesRight && (!withPrevious || previous.copiesRight));
  std::printf("\nHeld: %.0f million characters of device text (%.0f MB of UTF-8).\n",
              ours.charsHeld / 1e6, historyMb);
  return 0;
}
