// Fuzzes the path from raw line bytes to the text the incoming area shows:
// the receive buffer (zero bytes dropped, UTF-8 decoded) taken at tick
// boundaries, then the line breaks folded. The same bytes must give the same
// text however they are cut into reads and ticks, and that text must be valid
// UTF-8 with no zero byte and no carriage return left in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "link/line_break_folder.h"
#include "port/receive_buffer.h"

namespace {

bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80           ? 1
                      : (c >> 5) == 0x6  ? 2
                      : (c >> 4) == 0xE  ? 3
                      : (c >> 3) == 0x1E ? 4
                                         : 0;
    if (len == 0 || i + len > s.size())
      return false;
    std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// What the area shows for `bytes`, read in the given pieces and taken at
// ticks (a tick after a piece when `tick` says so).
template <class NextPiece> std::string shown(NextPiece nextPiece) {
  tervane::port::ReceiveBuffer buffer(std::size_t{16} << 20);
  tervane::link::LineBreakFolder folder;
  std::string out;
  bool tick = false;
  std::string_view piece;
  while (nextPiece(piece, tick)) {
    buffer.add(piece, true);
    if (tick)
      out += folder.fold(buffer.take(0));
  }
  out += folder.fold(buffer.take(0));
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::string cuts =
      provider.ConsumeBytesAsString(provider.ConsumeIntegralInRange<std::size_t>(0, 64));
  const std::string bytes = provider.ConsumeRemainingBytesAsString();

  bool once = false;
  const std::string whole = shown([&](std::string_view &piece, bool &tick) {
    if (once)
      return false;
    once = true;
    piece = bytes;
    tick = false;
    return true;
  });

  std::size_t at = 0, cut = 0;
  const std::string pieced = shown([&](std::string_view &piece, bool &tick) {
    if (at >= bytes.size())
      return false;
    // Each cut byte gives a piece length (0 to 15) and whether a tick follows.
    const auto c = cut < cuts.size() ? static_cast<unsigned char>(cuts[cut++]) : 0xFF;
    const std::size_t len = (c & 0x0F) == 0 ? 1 : (c & 0x0F);
    piece = std::string_view(bytes).substr(at, len);
    at += piece.size();
    tick = (c & 0x10) != 0;
    return true;
  });

  if (whole != pieced || !validUtf8(whole) || whole.find('\0') != std::string::npos ||
      whole.find('\r') != std::string::npos)
    std::abort();
  return 0;
}
