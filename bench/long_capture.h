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
#include <string_view>
#include <vector>

#include "bench/device_corpus.h"
#include "incoming/text/chunk_codec.h"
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

// How fast the store's codec unpacks the text of `file` alone, packed as
// the store packs it (blocks of `blockBytes`), in MB/s of text: the most a
// reader of the whole packed history can reach on this machine. Best of
// three.
inline double unpackRate(const std::string &file, std::size_t blockBytes) {
  incoming::ChunkCodec codec;
  std::vector<std::string> packed;
  std::vector<std::size_t> sizes;
  std::ifstream in(file, std::ios::binary);
  std::string block(blockBytes, '\0');
  std::size_t total = 0;
  while (in.read(block.data(), static_cast<std::streamsize>(blockBytes)) || in.gcount() > 0) {
    const auto n = static_cast<std::size_t>(in.gcount());
    packed.push_back(codec.pack(std::string_view(block.data(), n)));
    sizes.push_back(n);
    total += n;
  }
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < packed.size(); ++i)
      codec.unpack(packed[i], block.data(), sizes[i]);
    const double seconds = secondsSince(start);
    if (round == 0 || seconds < best)
      best = seconds;
  }
  return static_cast<double>(total) / 1e6 / best;
}

} // namespace tervane::bench
