// A long capture for the benchmarks that need no display: device text made
// up as a device sends it (device_corpus.h), fed to a Document a tick's
// worth at a time as the window feeds it (so cold chunks are packed as they
// would be), and the same bytes written to a file for the command-line tool
// the benchmark is measured against.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>

#include "bench/device_corpus.h"
#include "incoming/text/document.h"

namespace tervane::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Feeds `bytes` of device text to `document` and writes it to `file`.
inline void fillLongCapture(incoming::Document &document, std::size_t bytes,
                            const std::string &file) {
  std::ofstream out(file, std::ios::binary);
  DeviceCorpus corpus;
  std::string piece;
  for (std::size_t fed = 0; fed < bytes;) {
    piece.clear();
    corpus.next(piece, std::min<std::size_t>(bytes - fed, 6400)); // a tick's worth
    document.receiveUtf8(piece);
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    fed += piece.size();
  }
}

} // namespace tervane::bench
