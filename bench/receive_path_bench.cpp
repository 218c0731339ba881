// The receive path without the window: bytes into the receive buffer (zero
// bytes dropped, UTF-8 decoded, bytes that are not UTF-8 kept as escapes),
// taken a tick's worth at a time, the line breaks folded (with their notes),
// then into the incoming area's document, in MB/s of bytes sent, the best of
// a few runs, for device text of three kinds: 50-character lines ended by
// CR LF, 5-character lines ended by LF (as `yes` writes them), and 50-
// character lines with one byte in fifty that is not UTF-8 (Latin-1).
// Then the raw bytes read back from the document in 64 KiB slices, in MB/s.
//
// Sizes by environment variable: TERVANE_BENCH_RECEIVE_MB (default 200).
// Built with TERVANE_BENCH_UNTIMED, the reads are not timed (see receive()).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "incoming/text/document.h"
#include "link/line_break_folder.h"
#include "port/receive_buffer.h"
#ifndef TERVANE_BENCH_UNTIMED
#include "port/read_times.h"
#endif

using namespace tervane;

namespace {

std::string linesOf(std::size_t length, const char *end, bool latin1, std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 64);
  for (std::size_t n = 0; text.size() < bytes; ++n) {
    std::string line = std::to_string(n) + ": ";
    while (line.size() < length)
      line += static_cast<char>('a' + (line.size() + n) % 26);
    if (latin1)
      line[line.size() / 2] = static_cast<char>(0xE9); // é in Latin-1
    text += line.substr(0, length);
    text += end;
  }
  return text;
}

double seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

incoming::WidthTable widths() {
  return incoming::WidthTable([](char32_t cp) { return cp < 0x80 ? 7 : 9; });
}

// Bytes through the path as the program takes them, a read of 4 KiB at a
// time, each stamped with the wall clock, and a tick every 64 reads that
// takes the text with its reads' times, folds it a read at a time and gives
// the document both. Built with TERVANE_BENCH_UNTIMED, the path as it was
// before reads were timed, to measure libraries from before beside it.
double receive(const std::string &sent, incoming::Document &document) {
  port::ReceiveBuffer buffer(std::size_t{32} << 20);
  link::LineBreakFolder folder;
#ifndef TERVANE_BENCH_UNTIMED
  port::ReadTimes times;
  std::vector<port::ReadTime> shown;
  std::vector<incoming::TextTime> textTimes;
#endif
  const auto start = std::chrono::steady_clock::now();
  constexpr std::size_t kRead = 4096;
  for (std::size_t at = 0, reads = 0; at < sent.size(); at += kRead) {
#ifndef TERVANE_BENCH_UNTIMED
    times.note(buffer.bytes(), port::wallClockMs());
#endif
    buffer.add(std::string_view(sent).substr(at, kRead), true);
    if (++reads % 64 != 0 && at + kRead < sent.size())
      continue;
#ifdef TERVANE_BENCH_UNTIMED
    document.receiveUtf8(folder.fold(buffer.take(0)));
#else
    std::string text = buffer.take(0);
    const std::vector<port::ReadTime> readTimes = times.take(text.size(), buffer.bytes());
    const std::string folded = folder.foldTimed(std::move(text), readTimes, shown);
    textTimes.clear();
    for (const port::ReadTime &read : shown)
      textTimes.push_back({read.offset, read.ms});
    document.timeNext(textTimes);
    document.receiveUtf8(folded);
#endif
  }
  return seconds(start);
}

} // namespace

int main() {
  const char *mb = std::getenv("TERVANE_BENCH_RECEIVE_MB");
  const std::size_t bytes = (mb ? std::strtoul(mb, nullptr, 10) : 200) << 20;
  struct Kind {
    const char *name;
    std::string text;
  };
  const Kind kinds[] = {
      {"50-character lines, CR LF", linesOf(50, "\r\n", false, bytes)},
      {"5-character lines, LF", linesOf(5, "\n", false, bytes)},
      {"50-character lines, CR LF, Latin-1", linesOf(50, "\r\n", true, bytes)},
  };
  std::printf("%-40s %12s\n", "received text", "MB/s");
  for (const Kind &kind : kinds) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      incoming::Document document(widths());
      best = std::min(best, receive(kind.text, document));
    }
    std::printf("%-40s %12.0f\n", kind.name, static_cast<double>(kind.text.size()) / best / 1e6);
  }
#ifdef TERVANE_BENCH_RAW
  incoming::Document document(widths());
  receive(kinds[0].text, document);
  std::string out;
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t at = 0; at < document.rawSize(); at += 1 << 16) {
    out.clear();
    document.readRaw(at, 1 << 16, out);
  }
  std::printf("%-40s %12.0f\n", "raw bytes read back, 64 KiB slices",
              static_cast<double>(document.rawSize()) / seconds(start) / 1e6);
#endif
  return 0;
}
