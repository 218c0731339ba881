// Find over a long capture: the incoming area's search (text_search.h) run
// over all of the history as the find bar runs it, in slices of
// FindBar::kSlice, beside `grep -F -c` reading the same text from a file in
// memory (/dev/shm), in one run. Each query is counted through the whole
// text by both (grep counts lines; each query matches at most once a
// line, so the counts must agree); the figure is our speed over grep's.
//
// The text is made up as a device sends it (device_corpus.h), fed to a
// Document as the window feeds it (so cold chunks are packed as they would
// be) and written to the file as it goes.
//
// Size by environment variable (megabytes): TERVANE_BENCH_FIND_MB
// (default 1024).
#include <QCoreApplication>
#include <QString>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/long_capture.h"
#include "incoming/text/text_search.h"

using tervane::bench::Clock;
using tervane::bench::fillLongCapture;
using tervane::bench::secondsSince;
using tervane::incoming::Document;
using tervane::incoming::TextSearch;
using tervane::incoming::WidthTable;

namespace {

// The slice the find bar gives a search (find_bar.h, which needs widgets).
constexpr std::chrono::milliseconds kSlice{8};

struct Timed {
  long long count = -1;
  double seconds = 0;
};

// Every match, one search after the other, each from just after the last,
// until one wraps round the end; also the longest slice.
Timed countOurs(const Document &document, const std::u16string &query, bool matchCase,
                double &longestSliceMs) {
  TextSearch search(document.store());
  Timed t;
  t.count = 0;
  const Clock::time_point start = Clock::now();
  std::int64_t from = 0;
  for (;;) {
    search.start(query, matchCase, from, true);
    for (;;) {
      const Clock::time_point slice = Clock::now();
      const TextSearch::State state = search.step(kSlice);
      longestSliceMs = std::max(longestSliceMs, secondsSince(slice) * 1000);
      if (state != TextSearch::State::Running)
        break;
    }
    if (search.state() != TextSearch::State::Found || search.wrapped())
      break;
    ++t.count;
    from = search.matchStart() + 1;
  }
  t.seconds = secondsSince(start);
  return t;
}

Timed countGrep(const std::string &file, const std::string &query, bool matchCase) {
  const std::string command =
      std::string("grep -F -c ") + (matchCase ? "" : "-i ") + "-e '" + query + "' " + file;
  Timed t;
  const Clock::time_point start = Clock::now();
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe)
    return t;
  if (std::fscanf(pipe, "%lld", &t.count) != 1)
    t.count = -1;
  pclose(pipe);
  t.seconds = secondsSince(start);
  return t;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  bool ok = false;
  double mb = qEnvironmentVariable("TERVANE_BENCH_FIND_MB").toDouble(&ok);
  if (!ok || mb <= 0)
    mb = 1024;
  const auto bytes = static_cast<std::size_t>(mb * 1e6);
  const std::string file = "/dev/shm/tervane_find_bench_" + std::to_string(getpid()) + ".txt";

  Document document(WidthTable([](char32_t) { return 7; }));
  {
    const Clock::time_point start = Clock::now();
    fillLongCapture(document, bytes, file);
    std::printf(
        "history: %.0f MB of device text, %lld lines, %zu of %zu chunks packed, "
        "built in %.1f s\n",
        static_cast<double>(bytes) / 1e6, static_cast<long long>(document.store().lineCount()),
        document.store().frozenChunks(), document.store().chunkCount(), secondsSince(start));
  }

  struct Query {
    const char *text;
    bool matchCase;
    const char *what;
  };
  const Query queries[] = {
      {"kernel panic", true, "absent, match case (a whole scan)"},
      {"kernel panic", false, "absent, any case (a whole scan)"},
      {"seq=4242", false, "rare, any case"},
      {"$GPGGA,12", true, "a few per thousand lines, match case"},
  };
  std::printf("%-40s %12s %10s %10s %10s %8s %8s\n", "query", "matches", "ours MB/s", "grep MB/s",
              "ours/grep", "slice ms", "agree");
  bool allAgree = true;
  for (const Query &q : queries) {
    // Best of three each, taken in turns, so that neither has the warmer machine.
    Timed ours, grep;
    double slice = 0;
    for (int round = 0; round < 3; ++round) {
      const Timed g = countGrep(file, q.text, q.matchCase);
      const QString text = QString::fromUtf8(q.text);
      const Timed o = countOurs(document, text.toStdU16String(), q.matchCase, slice);
      if (round == 0 || g.seconds < grep.seconds)
        grep = g;
      if (round == 0 || o.seconds < ours.seconds)
        ours = o;
    }
    const double total = static_cast<double>(bytes) / 1e6;
    const bool agree = ours.count == grep.count;
    allAgree = allAgree && agree;
    std::printf("%-40s %12lld %10.0f %10.0f %10.2f %8.1f %8s\n",
                (std::string("\"") + q.text + "\" " + q.what).c_str(), ours.count,
                total / ours.seconds, total / grep.seconds, grep.seconds / ours.seconds, slice,
                agree ? "yes" : "NO");
  }
  // The ceiling for a whole scan: the packed text unpacked and nothing
  // else done with it (blocks of four default chunks, as the store packs).
  const double unpack =
      tervane::bench::unpackRate(file, 4 * tervane::incoming::TextStore::kDefaultChunkBytes);
  std::printf("unpacking alone (zstd, the store's blocks): %.0f MB/s\n", unpack);
  std::remove(file.c_str());
  return allAgree ? 0 : 1;
}
