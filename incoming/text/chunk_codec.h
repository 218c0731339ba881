// Compression of a run of the text store's bytes, for chunks gone cold.
//
// zstd at level 1: device output (log lines, NMEA sentences, hex dumps)
// shrinks several times at a few hundred MB/s, which keeps the cost far
// below what receiving the text costs. Text zstd cannot shrink is kept as
// it is, behind a one-byte tag, so incompressible input costs one byte per
// block more than raw. The contexts are kept and reused: making them anew
// for every 64 KiB block would cost more than the compression.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tervane::incoming {

class ChunkCodec {
public:
  ChunkCodec();
  ~ChunkCodec();
  ChunkCodec(const ChunkCodec &) = delete;
  ChunkCodec &operator=(const ChunkCodec &) = delete;
  ChunkCodec(ChunkCodec &&) noexcept;
  ChunkCodec &operator=(ChunkCodec &&) noexcept;

  // The packed form of `raw`, sized to fit.
  std::string pack(std::string_view raw);
  // Writes the `size` bytes that `packed` holds to out.
  void unpack(std::string_view packed, char *out, std::size_t size);

private:
  struct Contexts;
  std::unique_ptr<Contexts> contexts_;
};

} // namespace tervane::incoming
