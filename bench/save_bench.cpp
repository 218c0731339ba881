// Save As over a long capture: the incoming area's saver (text_saver.h)
// writing all of the history a step at a time, as Save As drives it, beside
// `cat` writing the same text into the same folder, in one run. The figures
// are the saver's speed over cat's and the resident memory it adds above
// what the program held before the save (sampled after every step, so the
// peak of the save itself; the time the samples take is not the saver's).
//
// The text is made up as a device sends it (device_corpus.h) and fed to a
// Document as the window feeds it, so that cold chunks are packed as they
// would be; the same bytes go to a file that cat then copies.
//
// Size by environment variable (megabytes): TERVANE_BENCH_SAVE_MB (default
// 1024); the folder: TERVANE_BENCH_SAVE_DIR (default /tmp).
#include <QCoreApplication>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/long_capture.h"
#include "incoming/text/text_saver.h"

using tervane::bench::Clock;
using tervane::bench::fillLongCapture;
using tervane::bench::secondsSince;
using tervane::incoming::Document;
using tervane::incoming::TextSaver;
using tervane::incoming::WidthTable;

namespace {

// What Save As gives the saver a turn of the event loop (save_as.cpp).
constexpr std::size_t kStepBytes = std::size_t{1} << 18;

double residentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

long long fileSize(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  bool ok = false;
  double mb = qEnvironmentVariable("TERVANE_BENCH_SAVE_MB").toDouble(&ok);
  if (!ok || mb <= 0)
    mb = 1024;
  QString dir = qEnvironmentVariable("TERVANE_BENCH_SAVE_DIR");
  if (dir.isEmpty())
    dir = QStringLiteral("/tmp");
  const auto bytes = static_cast<std::size_t>(mb * 1e6);
  const std::string base =
      dir.toStdString() + "/tervane_save_bench_" + std::to_string(getpid()) + "_";
  const std::string source = base + "source.txt", viaCat = base + "cat.txt",
                    saved = base + "saved.txt";

  Document document(WidthTable([](char32_t) { return 7; }));
  fillLongCapture(document, bytes, source);
  // The source on the disk before anything is timed: a sync waits for
  // every file's data written before it on the same file system, and the
  // source's would otherwise count in the first one timed.
  if (std::system(("sync '" + source + "'").c_str()) != 0)
    return 1;
  std::printf("history: %.0f MB of device text, %zu of %zu chunks packed, resident %.0f MB\n",
              static_cast<double>(bytes) / 1e6, document.store().frozenChunks(),
              document.store().chunkCount(), residentMb());

  // Best of three each, taken in turns.
  long long written = -1;
  double best = 0, bestCat = 0, bestCatSync = 0, peakAbove = 0, longestStep = 0, lastStep = 0;
  bool failed = false;
  for (int round = 0; round < 3; ++round) {
    const std::string command = "cat '" + source + "' > '" + viaCat + "'";
    Clock::time_point start = Clock::now();
    failed = failed || std::system(command.c_str()) != 0;
    const double cat = secondsSince(start);
    std::remove(viaCat.c_str());
    // The saver syncs its file before the rename; cat then sync is the same
    // work.
    start = Clock::now();
    failed = failed || std::system((command + " && sync '" + viaCat + "'").c_str()) != 0;
    const double catSync = secondsSince(start);
    std::remove(viaCat.c_str());

    const double before = residentMb();
    start = Clock::now();
    TextSaver saver(document.store(), 0, document.length(), saved);
    TextSaver::State state;
    double sampling = 0; // reading /proc is the benchmark's, not the saver's
    for (;;) {
      const Clock::time_point turn = Clock::now();
      state = saver.step(kStepBytes);
      const double ms = secondsSince(turn) * 1000;
      if (state != TextSaver::State::More) {
        lastStep = std::max(lastStep, ms);
        break;
      }
      longestStep = std::max(longestStep, ms);
      const Clock::time_point sample = Clock::now();
      peakAbove = std::max(peakAbove, residentMb() - before);
      sampling += secondsSince(sample);
    }
    const double ours = secondsSince(start) - sampling;
    if (state != TextSaver::State::Done) {
      std::printf("save failed: %s\n", saver.error() ? saver.error()->message.c_str() : "?");
      failed = true;
    }
    if (round == 0 || cat < bestCat)
      bestCat = cat;
    if (round == 0 || catSync < bestCatSync)
      bestCatSync = catSync;
    if (round == 0 || ours < best)
      best = ours;
    // Gone before the next round, as cat's copies are: a rename over a file
    // of gigabytes frees its blocks then, which is the file system's work,
    // not the save's.
    written = fileSize(saved);
    std::remove(saved.c_str());
  }
  const long long copied = fileSize(source);
  std::printf("%-8s %12s %10s\n", "", "bytes", "MB/s");
  std::printf("%-8s %12lld %10.0f\n", "cat", copied, static_cast<double>(copied) / 1e6 / bestCat);
  std::printf("%-8s %12lld %10.0f\n", "cat+sync", copied,
              static_cast<double>(copied) / 1e6 / bestCatSync);
  std::printf("%-8s %12lld %10.0f\n", "saver", written, static_cast<double>(written) / 1e6 / best);
  const auto ratio = [&](double other) {
    return (static_cast<double>(written) / best) / (static_cast<double>(copied) / other);
  };
  std::printf(
      "saver/cat: %.2f, saver/(cat then sync): %.2f (bytes a second); resident memory "
      "above the program's during the save: %.1f MB at most; longest step %.1f ms, the last "
      "(the sync and the rename) %.1f ms at most\n",
      ratio(bestCat), ratio(bestCatSync), peakAbove, longestStep, lastStep);
  std::printf(
      "unpacking alone (zstd, the store's blocks): %.0f MB/s\n",
      tervane::bench::unpackRate(source, 4 * tervane::incoming::TextStore::kDefaultChunkBytes));
  std::remove(saved.c_str());
  std::remove(source.c_str());
  return failed ? 1 : 0;
}
