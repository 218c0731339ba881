/*
 * Packs a block into a tag byte followed by a zstd frame or the bytes themselves, and unpacks by
 * that tag. The unpacked length is not handed back, so the caller has to keep it. Both directions
 * reuse the codec's contexts, so two threads must not use one codec at once.
 */
#include "incoming/text/chunk_codec.h"

#include <zstd.h>

#include <cstdlib>
#include <cstring>

namespace tervane::incoming {

namespace {

constexpr int kLevel = 1;
constexpr char kRaw = 'r';
constexpr char kZstd = 'z';

// A failure here means the heap or the library is broken; there is no text
// to fall back on, so stop rather than show wrong text.
void check(bool ok) {
  if (!ok)
    std::abort();
}

} // namespace

struct ChunkCodec::Contexts {
  ZSTD_CCtx *c = ZSTD_createCCtx();
  ZSTD_DCtx *d = ZSTD_createDCtx();
  Contexts() { check(c != nullptr && d != nullptr); }
  ~Contexts() {
    ZSTD_freeCCtx(c);
    ZSTD_freeDCtx(d);
  }
  Contexts(const Contexts &) = delete;
  Contexts &operator=(const Contexts &) = delete;
};

ChunkCodec::ChunkCodec() : contexts_(std::make_unique<Contexts>()) {}
ChunkCodec::~ChunkCodec() = default;
// The codec moved from has no contexts left: it must be assigned to before it packs or unpacks
// again.
ChunkCodec::ChunkCodec(ChunkCodec &&) noexcept = default;
ChunkCodec &ChunkCodec::operator=(ChunkCodec &&) noexcept = default;

std::string ChunkCodec::pack(std::string_view raw) {
  std::string out(1 + ZSTD_compressBound(raw.size()), '\0');
  const std::size_t n = ZSTD_compressCCtx(contexts_->c, out.data() + 1, out.size() - 1, raw.data(),
                                          raw.size(), kLevel);
  // Empty input lands here too, as a zstd frame is never 0 bytes long: it becomes the tag alone.
  if (ZSTD_isError(n) || n >= raw.size()) {
    out.assign(1, kRaw);
    out.append(raw);
  } else {
    out[0] = kZstd;
    out.resize(1 + n);
  }
  out.shrink_to_fit();
  return out;
}

void ChunkCodec::unpack(std::string_view packed, char *out, std::size_t size) {
  check(!packed.empty());
  if (packed[0] == kRaw) {
    check(packed.size() == 1 + size);
    if (size > 0)
      std::memcpy(out, packed.data() + 1, size);
    return;
  }
  const std::size_t n =
      ZSTD_decompressDCtx(contexts_->d, out, size, packed.data() + 1, packed.size() - 1);
  // Too small a size makes zstd fail, too large a one leaves n short of it; both abort.
  check(!ZSTD_isError(n) && n == size);
}

} // namespace tervane::incoming
