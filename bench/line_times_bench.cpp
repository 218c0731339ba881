// The time record of the incoming area's lines (incoming/text/line_times.h)
// on device-like logs: bytes of record per line, and what keeping the times
// costs the document's way in, measured beside the same text received
// without times in the same run. Needs no display.
//
// The logs: the device corpus's lines (log lines, NMEA, hex dumps, AT
// replies), read in pieces of about 64 bytes as a tty at 115200 baud hands
// them over, one read time per piece; the lines come
//   - steady: every 2 to 5 ms, as a chatty firmware prints;
//   - bursty: runs of lines within a millisecond, then pauses of up to 2 s;
//   - with the clock set back an hour now and then (NTP after a boot).
// Lines (default 400 000) by TERVANE_BENCH_TIMED_LINES.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/device_corpus.h"
#include "incoming/text/document.h"

using namespace tervane::incoming;

namespace {

WidthTable widths() {
  return WidthTable([](char32_t cp) { return cp == ' ' ? 4 : 7; });
}

struct Log {
  std::string text;
  std::vector<std::vector<TextTime>> times; // per piece
  std::vector<std::size_t> starts;          // of each piece in text
  std::size_t lines = 0;
};

// Pieces of about 64 bytes; each line's first byte is read at its time,
// what follows in the piece at the same time.
Log makeLog(std::size_t lines, int kind) {
  tervane::bench::DeviceCorpus corpus;
  std::mt19937_64 random(static_cast<std::uint64_t>(kind) + 1);
  Log log;
  std::vector<std::int64_t> lineTimes;
  std::vector<std::size_t> lineStarts;
  std::int64_t t = 1'767'225'600'000;
  while (lineStarts.size() < lines) {
    lineStarts.push_back(log.text.size());
    switch (kind) {
    case 0:
      t += 2 + static_cast<std::int64_t>(random() % 4);
      break;
    case 1:
      t += random() % 50 == 0 ? static_cast<std::int64_t>(random() % 2000) : 0;
      break;
    default:
      t += random() % 20'000 == 0 ? -3'600'000 : 2 + static_cast<std::int64_t>(random() % 4);
    }
    lineTimes.push_back(t);
    corpus.next(log.text, 1); // one line
  }
  log.lines = lineStarts.size();
  std::size_t line = 0;
  for (std::size_t at = 0; at < log.text.size(); at += 64) {
    log.starts.push_back(at);
    std::vector<TextTime> piece;
    // The read that brings a line's first byte is the one at its time.
    while (line < lineStarts.size() && lineStarts[line] < at + 64) {
      piece.push_back({lineStarts[line] >= at ? lineStarts[line] - at : 0, lineTimes[line]});
      ++line;
    }
    log.times.push_back(std::move(piece));
  }
  return log;
}

double receive(const Log &log, bool timed, Document &d) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < log.starts.size(); ++i) {
    if (timed)
      d.timeNext(log.times[i]);
    d.receiveUtf8(std::string_view(log.text).substr(log.starts[i], 64));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main() {
  const char *env = std::getenv("TERVANE_BENCH_TIMED_LINES");
  const std::size_t lines = env ? std::strtoull(env, nullptr, 10) : 400'000;
  const char *names[] = {"steady, a line every 2-5 ms", "bursty, runs then pauses",
                         "steady, clock set back now and then"};
  std::printf("%-40s %12s %14s %14s %10s\n", "log", "lines", "record B/line", "text B/line",
              "cost");
  for (int kind = 0; kind < 3; ++kind) {
    const Log log = makeLog(lines, kind);
    Document plain(widths()), timed(widths());
    // Best of three each, alternating, so that neither has the warm cache.
    double without = 1e9, with = 1e9;
    for (int round = 0; round < 3; ++round) {
      plain.clear();
      timed.clear();
      without = std::min(without, receive(log, false, plain));
      with = std::min(with, receive(log, true, timed));
    }
    const double perLine = double(timed.lineTimes().bytes()) / double(timed.lineTimes().size());
    std::printf("%-40s %12zu %14.3f %14.1f %9.1f%%\n", names[kind], log.lines, perLine,
                double(log.text.size()) / double(log.lines), 100.0 * (with - without) / without);
    std::printf("record_bytes_per_line_%d=%.3f\n", kind, perLine);
    std::printf("receive_cost_percent_%d=%.1f\n", kind, 100.0 * (with - without) / without);
  }
  return 0;
}
