// Benchmarks of the incoming area: the view of our own (IncomingView) and a
// stock QPlainTextEdit set up as the window first had it, measured in the
// same run, with a summary of the figures and their ratios at the end.
//
// A "tick" is what the window's 250 ms timer does with received data:
// append 6.4 KB of UTF-8 (our view takes it as it is, the stock widget as
// text converted from it), put the caret before the last character, and
// repaint the area. Received text arrives in lines of 50
// characters (49 and a line break).
//
// Sizes can be changed by environment variables (megabytes):
//   TERVANE_BENCH_HELD_MB        text held by our view (default 100)
//   TERVANE_BENCH_STOCK_HELD_MB  text held by the stock widget (default 100;
//                                filling it takes it about 20 s each time)
//   TERVANE_BENCH_LINE_MB        the line with no break, ours (default 10)
//   TERVANE_BENCH_STOCK_LINE_MB  the same for the stock widget (default 0.25:
//                                a longer line takes it seconds per tick)
//   TERVANE_BENCH_COLOUR_MB      text of the log with a colour code on every
//                                character, and of the same log plain (default
//                                10: 10 million characters)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_measures.h"
#include "incoming/incoming_view.h"
#include "incoming/line_painter.h"
#include "incoming/text/text_store.h"

using tervane::bench::envMegabytes;
using tervane::bench::heapInUse;
using tervane::incoming::drawnWidths;
using tervane::incoming::IncomingView;
using tervane::incoming::TextStore;

namespace {

constexpr std::size_t kTickBytes = 6400;
constexpr std::size_t kLineChars = 50;
constexpr QSize kAreaSize(670, 246); // mmoSerialIncoming at 96 dpi

std::size_t bytesOf(double megabytes) { return static_cast<std::size_t>(megabytes * 1e6); }

// 128 numbered lines of 50 characters: ten digits, words, a line feed.
std::string linesTick(std::uint64_t firstLine) {
  static const std::string kWords = " the quick brown fox jumps over the lazy dog";
  std::string out;
  out.reserve(kTickBytes);
  for (std::uint64_t n = firstLine; out.size() + kLineChars <= kTickBytes; ++n) {
    std::string line = std::to_string(n % 10'000'000'000ull);
    line.insert(0, 10 - line.size(), '0');
    line += kWords.substr(0, kLineChars - 1 - line.size());
    line += '\n';
    out += line;
  }
  return out;
}

// 6.4 KB with no line break.
std::string unbrokenTick() {
  std::string out;
  while (out.size() < kTickBytes)
    out += "0123456789 abcdefghijklmnopqrstuvwxyz ";
  out.resize(kTickBytes);
  return out;
}

// The font the window gives its controls.
QFont dialogFont() {
  QFont font(QStringLiteral("DejaVu Sans Condensed"));
  font.setPointSizeF(7.5);
  return font;
}

// The incoming area as the window drives it, over either widget.
class Area {
public:
  enum Kind { Ours, Stock };
  explicit Area(Kind kind) {
    // Both in the window's dialog font.
    const QFont font = dialogFont();
    if (kind == Ours) {
      view_ = new IncomingView;
      widget_.reset(view_);
    } else {
      edit_ = new QPlainTextEdit;
      edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
      edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      edit_->setUndoRedoEnabled(false);
      widget_.reset(edit_);
    }
    widget_->setFont(font);
    widget_->resize(kAreaSize);
    widget_->show();
    QApplication::processEvents();
  }

  // One tick: append at the end (ours takes the UTF-8 as it is, as the
  // window gives it; the stock widget needs it converted), caret before the
  // last character.
  void append(const std::string &utf8) {
    if (view_) {
      view_->appendUtf8(utf8);
      view_->setCaretPosition(view_->length() - 1);
      return;
    }
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    QTextDocument *doc = edit_->document();
    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    QTextCursor caret = edit_->textCursor();
    caret.setPosition(doc->characterCount() - 2);
    edit_->setTextCursor(caret);
  }
  void repaint() { widget_->viewport()->repaint(); }
  void tick(const std::string &utf8) {
    append(utf8);
    repaint();
  }
  void caretTo(bool end) {
    if (view_) {
      view_->setCaretPosition(end ? view_->length() : 0);
    } else {
      edit_->moveCursor(end ? QTextCursor::End : QTextCursor::Start);
    }
  }
  void render(QImage &image) { widget_->render(&image); }
  qsizetype length() const {
    return view_ ? view_->length() : edit_->document()->characterCount() - 1;
  }

private:
  IncomingView *view_ = nullptr;
  QPlainTextEdit *edit_ = nullptr;
  std::unique_ptr<QAbstractScrollArea> widget_;
};

const char *nameOf(Area::Kind kind) {
  return kind == Area::Ours ? "IncomingView" : "QPlainTextEdit";
}

void fillLines(Area &area, std::size_t bytes) {
  int appends = 0;
  for (std::uint64_t line = 0; std::size_t(line) * kLineChars < bytes;
       line += kTickBytes / kLineChars) {
    area.append(linesTick(line));
    // Now and then what the event loop does between two ticks: left to pile
    // up, the events posted would make each post slower than the last.
    if (++appends % 64 == 0)
      QApplication::processEvents();
  }
  area.repaint();
}

std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The most this process has had resident (VmHWM), in bytes.
std::size_t peakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// ---- benchmarks ----

void memoryPerChar(benchmark::State &state, Area::Kind kind, std::size_t bytes) {
  for (auto _ : state) {
    malloc_trim(0);
    const std::size_t heap = heapInUse();
    const std::size_t rss = residentBytes();
    Area area(kind);
    fillLines(area, bytes);
    const auto chars = static_cast<double>(area.length());
    state.counters["heap_B_per_char"] = double(heapInUse() - heap) / chars;
    state.counters["rss_B_per_char"] = (double(residentBytes()) - double(rss)) / chars;
    state.counters["MB_held"] = chars / 1e6;
  }
}

void tickWithHeld(benchmark::State &state, Area::Kind kind, std::size_t held) {
  Area area(kind);
  fillLines(area, held);
  std::vector<std::string> ticks;
  for (int i = 0; i < 16; ++i)
    ticks.push_back(linesTick(1'000'000'000ull + std::uint64_t(i) * 128));
  std::size_t i = 0;
  for (auto _ : state)
    area.tick(ticks[i++ % ticks.size()]);
  state.counters["MB_held"] = double(held) / 1e6;
}

// Ticks of a colour log: each line of linesTick coloured and reset, as a
// firmware's log arrives (about a fifth more bytes).
void colourTick(benchmark::State &state) {
  Area area(Area::Ours);
  std::vector<std::string> ticks;
  for (int i = 0; i < 16; ++i) {
    std::string plain = linesTick(std::uint64_t(i) * 128), coloured;
    for (std::size_t at = 0, end; (end = plain.find('\n', at)) != std::string::npos; at = end + 1)
      coloured += "\x1b[0;3" + std::to_string(1 + (at / kLineChars) % 7) + "m" +
                  plain.substr(at, end - at) + "\x1b[0m\n";
    ticks.push_back(std::move(coloured));
  }
  std::size_t i = 0;
  for (auto _ : state)
    area.tick(ticks[i++ % ticks.size()]);
  state.counters["tick_bytes"] = double(ticks.front().size());
}

// ---- a colour code on every character ----
//
// A log coloured character by character, as a rainbow filter (lolcat) or a
// firmware's progress bar makes it, against the same text plain, each held
// by a process of its own (this program run again) so that what one leaves
// behind does not count for the other: its whole resident memory at the end,
// as a user sees it, and at its peak. Two colourings: a 256-colour rainbow
// that walks along the colour cube with the column and the line, and, the
// hardest case, a 24-bit colour drawn at random for every character.

constexpr const char *kColourChild = "--colour-memory";
const char *const kColourings[] = {"plain", "rainbow", "random"};

std::string colouredEveryChar(const std::string &plain, std::uint64_t firstLine, bool random) {
  std::string out;
  out.reserve(plain.size() * 20);
  std::uint64_t line = firstLine;
  std::size_t column = 0;
  std::uint64_t seed = firstLine * 0x9E3779B97F4A7C15ull + 1;
  for (const char c : plain) {
    if (c == '\n') {
      out += c;
      ++line;
      column = 0;
      continue;
    }
    if (random) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      out += "\x1b[38;2;" + std::to_string((seed >> 40) & 0xFF) + ";" +
             std::to_string((seed >> 48) & 0xFF) + ";" + std::to_string(seed >> 56) + "m";
    } else {
      out += "\x1b[38;5;" + std::to_string(16 + (line * 3 + column) % 216) + "m";
    }
    ++column;
    out += c;
  }
  return out;
}

// In the child: fills a view in ticks as the window does (a tick of a
// coloured log carries the codes of about 6.4 KB of text), then prints
// "baseline resident peak characters input".
int colourMemoryChild(int argc, char **argv, std::string_view colouring, std::size_t bytes) {
  QApplication app(argc, argv);
  const std::size_t baseline = residentBytes();
  std::size_t input = 0;
  {
    Area area(Area::Ours);
    int appends = 0;
    for (std::uint64_t line = 0; std::size_t(line) * kLineChars < bytes;
         line += kTickBytes / kLineChars) {
      const std::string plain = linesTick(line);
      const std::string tick =
          colouring == "plain" ? plain : colouredEveryChar(plain, line, colouring == "random");
      input += tick.size();
      area.append(tick);
      if (++appends % 64 == 0)
        QApplication::processEvents();
    }
    area.repaint();
    QApplication::processEvents();
    std::printf("%zu %zu %zu %lld %zu\n", baseline, residentBytes(), peakResidentBytes(),
                static_cast<long long>(area.length()), input);
  }
  return 0;
}

void colourMemory(benchmark::State &state, std::size_t bytes) {
  const auto run = [&](const char *colouring, double *figures) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kColourChild), QString::fromLatin1(colouring),
                 QString::number(bytes)});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
      return false;
    const QList<QByteArray> out = child.readAllStandardOutput().simplified().split(' ');
    if (out.size() != 5)
      return false;
    for (int i = 0; i < 5; ++i)
      figures[i] = out[i].toDouble();
    return true;
  };
  for (auto _ : state) {
    double plain[5];
    if (!run(kColourings[0], plain)) {
      state.SkipWithError("a child process failed");
      return;
    }
    const double mb = 1e6;
    state.counters["plain_rss_MB"] = plain[1] / mb;
    state.counters["plain_peak_MB"] = plain[2] / mb;
    // Above what the process had before the view (Qt and its libraries).
    state.counters["plain_B_per_char"] = (plain[1] - plain[0]) / plain[3];
    state.counters["MB_text"] = plain[3] / mb;
    for (const char *colouring : {kColourings[1], kColourings[2]}) {
      double colour[5];
      if (!run(colouring, colour)) {
        state.SkipWithError("a child process failed");
        return;
      }
      const std::string name(colouring);
      state.counters[name + "_rss_MB"] = colour[1] / mb;
      state.counters[name + "_peak_MB"] = colour[2] / mb;
      state.counters[name + "_rss_ratio"] = colour[1] / plain[1];
      state.counters[name + "_peak_ratio"] = colour[2] / plain[2];
      state.counters[name + "_B_per_char"] = (colour[1] - colour[0]) / colour[3];
      state.counters[name + "_MB_input"] = colour[4] / mb;
    }
  }
}

enum class LongOp { Append, Repaint, ScrollToEnd };

void longLine(benchmark::State &state, Area::Kind kind, std::size_t bytes, LongOp op) {
  Area area(kind);
  const std::string tick = unbrokenTick();
  std::string line;
  line.reserve(bytes);
  while (line.size() < bytes)
    line += tick;
  line.resize(bytes);
  area.append(line);
  area.repaint();
  QImage image(kAreaSize, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    switch (op) {
    case LongOp::Append:
      area.tick(tick);
      break;
    case LongOp::Repaint:
      area.render(image);
      break;
    case LongOp::ScrollToEnd:
      state.PauseTiming();
      area.caretTo(false);
      area.repaint();
      state.ResumeTiming();
      area.caretTo(true);
      area.repaint();
      break;
    }
  }
  state.counters["MB_line"] = double(bytes) / 1e6;
}

// The store alone, for the cost of its primitives.
void storeAppend(benchmark::State &state) {
  TextStore store(drawnWidths(dialogFont()));
  const std::string tick = linesTick(0);
  const std::u16string text(tick.begin(), tick.end());
  for (auto _ : state)
    store.append(text);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTickBytes));
}

void storeLookups(benchmark::State &state, bool longLine) {
  TextStore store(drawnWidths(dialogFont()));
  const std::string tick = longLine ? unbrokenTick() : linesTick(0);
  const std::u16string text(tick.begin(), tick.end());
  const std::size_t bytes = longLine ? bytesOf(10) : bytesOf(100);
  for (std::size_t n = 0; n < bytes; n += kTickBytes)
    store.append(text);
  std::uint64_t seed = 12345;
  std::int64_t sum = 0;
  for (auto _ : state) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    if (longLine) {
      sum += store.hitX(0, std::int64_t(seed >> 33) % store.maxLineWidth()).pos;
    } else {
      const std::int64_t line = std::int64_t(seed >> 33) % store.lineCount();
      sum += store.lineStart(line) + store.lineOf(std::int64_t(seed >> 20) % store.size());
    }
  }
  benchmark::DoNotOptimize(sum);
}

// ---- summary ----

struct Result {
  double seconds = 0; // per iteration
  std::map<std::string, double> counters;
};

class Collector : public benchmark::ConsoleReporter {
public:
  std::map<std::string, Result> results;
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred || run.iterations == 0)
        continue;
      Result &r = results[run.benchmark_name()];
      r.seconds = run.real_accumulated_time / double(run.iterations);
      for (const auto &[name, counter] : run.counters)
        r.counters[name] = counter.value;
    }
  }
  std::optional<Result> find(const std::string &prefix) const {
    for (const auto &[name, r] : results)
      if (name.rfind(prefix, 0) == 0)
        return r;
    return std::nullopt;
  }
};

void printSummary(const Collector &c, double heldMb, double stockHeldMb, double lineMb,
                  double stockLineMb) {
  std::printf("\n%-44s %16s %16s %9s  %s\n", "figure", "IncomingView", "QPlainTextEdit", "ratio",
              "target (ours)");
  const auto row = [](const char *figure, std::optional<double> ours, std::optional<double> stock,
                      const char *unit, const char *target, bool met) {
    char o[32] = "-", s[32] = "-", r[32] = "-";
    if (ours)
      std::snprintf(o, sizeof o, "%.3f %s", *ours, unit);
    if (stock)
      std::snprintf(s, sizeof s, "%.3f %s", *stock, unit);
    if (ours && stock && *ours > 0 && std::string_view(unit) != "x") // not for a ratio itself
      std::snprintf(r, sizeof r, "%.1fx", *stock / *ours);
    std::printf("%-44s %16s %16s %9s  %s%s\n", figure, o, s, r, target,
                ours ? (met ? "  met" : "  MISSED") : "");
  };
  const auto counter = [&](const char *prefix, const char *name) -> std::optional<double> {
    if (const auto r = c.find(prefix))
      return r->counters.at(name);
    return std::nullopt;
  };
  const auto ms = [&](const char *prefix) -> std::optional<double> {
    if (const auto r = c.find(prefix))
      return r->seconds * 1e3;
    return std::nullopt;
  };
  const auto mem = counter("memory/IncomingView", "heap_B_per_char");
  row("memory per character held (heap)", mem, counter("memory/QPlainTextEdit", "heap_B_per_char"),
      "B", "<= 2 B", mem && *mem <= 2);
  row("memory per character held (RSS)", counter("memory/IncomingView", "rss_B_per_char"),
      counter("memory/QPlainTextEdit", "rss_B_per_char"), "B", "", true);
  const auto heldOurs = ms("tick/IncomingView/held");
  const auto emptyOurs = ms("tick/IncomingView/empty");
  const auto heldStock = ms("tick/QPlainTextEdit/held");
  const auto emptyStock = ms("tick/QPlainTextEdit/empty");
  row("tick 6.4 KB, area empty", emptyOurs, emptyStock, "ms", "", true);
  row("tick 6.4 KB, area full", heldOurs, heldStock, "ms", "<= 1 ms", heldOurs && *heldOurs <= 1);
  const auto ratio = [](std::optional<double> a, std::optional<double> b) -> std::optional<double> {
    if (a && b && *b > 0)
      return *a / *b;
    return std::nullopt;
  };
  const auto growthOurs = ratio(heldOurs, emptyOurs);
  row("tick full / tick empty", growthOurs, ratio(heldStock, emptyStock), "x", "<= 2x",
      growthOurs && *growthOurs <= 2);
  const auto longRow = [&](const char *figure, const char *what) {
    const auto ours = ms((std::string("long/") + what + "/IncomingView").c_str());
    row(figure, ours, ms((std::string("long/") + what + "/QPlainTextEdit").c_str()), "ms",
        "<= 20 ms", ours && *ours <= 20);
  };
  longRow("long line: tick 6.4 KB", "append");
  longRow("long line: repaint", "repaint");
  longRow("long line: scroll to the end", "scroll_to_end");
  if (const auto r = c.find("colour_memory/IncomingView")) {
    const auto &k = r->counters;
    std::printf("\nA colour code on every character, %.3g MB of text, each log in a process of its "
                "own; the plain text: %.1f MB resident at the end, %.1f MB at the peak, %.3f B "
                "per character above the process before the view\n",
                k.at("MB_text"), k.at("plain_rss_MB"), k.at("plain_peak_MB"),
                k.at("plain_B_per_char"));
    for (const std::string name : {"rainbow", "random"}) {
      const double times = k.at(name + "_rss_ratio");
      std::printf("  %-8s %6.1f MB received: resident %.1f MB (%.2fx plain), peak %.1f MB (%.2fx), "
                  "%.3f B per character%s\n",
                  name.c_str(), k.at(name + "_MB_input"), k.at(name + "_rss_MB"), times,
                  k.at(name + "_peak_MB"), k.at(name + "_peak_ratio"), k.at(name + "_B_per_char"),
                  name == "rainbow"
                      ? (times <= 2 ? "  (target <= 2x) met" : "  (target <= 2x) MISSED")
                      : "");
    }
  }
  std::printf("\nHeld in the full area: %.3g MB by ours, %.3g MB by the stock widget. The line "
              "with no break: %.3g MB for ours, %.3g MB for the stock widget, whose cost per "
              "tick grows with the line, so its long-line ratios are lower bounds.\n",
              heldMb, stockHeldMb, lineMb, stockLineMb);
}

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc == 4 && std::string_view(argv[1]) == kColourChild)
    return colourMemoryChild(argc, argv, argv[2], std::stoull(argv[3]));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);

  const double heldMb = envMegabytes("TERVANE_BENCH_HELD_MB", 100);
  const double stockHeldMb = envMegabytes("TERVANE_BENCH_STOCK_HELD_MB", 100);
  const double lineMb = envMegabytes("TERVANE_BENCH_LINE_MB", 10);
  const double stockLineMb = envMegabytes("TERVANE_BENCH_STOCK_LINE_MB", 0.25);
  const double colourMb = envMegabytes("TERVANE_BENCH_COLOUR_MB", 10);
  const auto mb = [](double v) { return QString::number(v).toStdString() + "MB"; };

  for (Area::Kind kind : {Area::Ours, Area::Stock}) {
    const double held = kind == Area::Ours ? heldMb : stockHeldMb;
    benchmark::RegisterBenchmark(("memory/" + std::string(nameOf(kind)) + "/" + mb(held)).c_str(),
                                 memoryPerChar, kind, bytesOf(held))
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark(("colour_memory/IncomingView/" + mb(colourMb)).c_str(), colourMemory,
                               bytesOf(colourMb))
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  for (Area::Kind kind : {Area::Ours, Area::Stock}) {
    const double held = kind == Area::Ours ? heldMb : stockHeldMb;
    const int iterations = kind == Area::Ours ? 500 : 100;
    benchmark::RegisterBenchmark(("tick/" + std::string(nameOf(kind)) + "/empty").c_str(),
                                 tickWithHeld, kind, std::size_t(0))
        ->Iterations(iterations)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(
        ("tick/" + std::string(nameOf(kind)) + "/held/" + mb(held)).c_str(), tickWithHeld, kind,
        bytesOf(held))
        ->Iterations(iterations)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("tick/IncomingView/colour_log", colourTick)
      ->Iterations(500)
      ->Unit(benchmark::kMicrosecond);
  const std::pair<const char *, LongOp> ops[] = {{"append", LongOp::Append},
                                                 {"repaint", LongOp::Repaint},
                                                 {"scroll_to_end", LongOp::ScrollToEnd}};
  for (const auto &[name, op] : ops) {
    for (Area::Kind kind : {Area::Ours, Area::Stock}) {
      const double line = kind == Area::Ours ? lineMb : stockLineMb;
      benchmark::RegisterBenchmark(
          ("long/" + std::string(name) + "/" + nameOf(kind) + "/" + mb(line)).c_str(), longLine,
          kind, bytesOf(line), op)
          ->Iterations(kind == Area::Ours ? 200 : 5)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("store/append_6.4KB", storeAppend)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("store/line_lookups/100MB", storeLookups, false);
  benchmark::RegisterBenchmark("store/hit_lookup/10MB_line", storeLookups, true);

  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  printSummary(collector, heldMb, stockHeldMb, lineMb, stockLineMb);
  benchmark::Shutdown();
  return 0;
}
