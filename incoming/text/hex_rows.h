// The hex view's rows, made from the held bytes as they are asked for: one
// row per 16 bytes, laid out as `hexdump -C` lays out its lines:
//
//   00000000  48 65 6c 6c 6f 20 77 6f  72 6c 64 0a 00 01 7f 80  |Hello world.....|
//
// the offset in hex (eight digits, more once the history passes 4 GiB),
// the bytes in hex with a gap after the eighth, and the printable ASCII
// characters with a dot for every other byte. A short last row keeps the
// columns where they are. Nothing here holds bytes: a row is read from a
// RawBytes when it is drawn or copied.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "incoming/text/raw_bytes.h"

namespace tervane::incoming::hex {

inline constexpr int kRowBytes = 16;

// Rows of a history of `size` bytes.
constexpr std::int64_t rowCount(std::int64_t size) { return (size + kRowBytes - 1) / kRowBytes; }
// Hex digits of the offset column for a history of `size` bytes: enough
// for its last row's offset, at least 8.
int offsetDigits(std::int64_t size);

// Columns, in characters from the row's start, for an offset of `digits`.
constexpr int hexColumn(int digits, int i) { return digits + 2 + 3 * i + (i >= 8 ? 1 : 0); }
constexpr int charColumn(int digits, int i) { return digits + 53 + i; }
// The width of a full row in characters, its closing bar included.
constexpr int rowWidth(int digits) { return charColumn(digits, kRowBytes) + 1; }

// Whether a byte is shown as itself in the character column.
constexpr bool printable(unsigned char byte) { return byte >= 0x20 && byte < 0x7f; }

// Appends the row of `bytes` (at most 16) standing at `offset`, without a
// line end.
void appendRow(std::int64_t offset, std::string_view bytes, int digits, std::string &out);

// The dump text of rows [first, first + count) of `source`, each ended by
// "\n", read from it in one piece; the offsets as wide as the whole
// history's.
std::string dumpRows(const RawBytes &source, std::int64_t first, std::int64_t count);

} // namespace tervane::incoming::hex
