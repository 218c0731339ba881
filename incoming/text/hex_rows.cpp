/*
 * Lays out bytes as hex dump rows. dumpRows clamps the asked rows to those the source has, reads
 * their bytes in one call and passes them to appendRow sixteen at a time, all with the offset
 * width offsetDigits finds for the whole source, so the columns line up from row to row.
 */
#include "incoming/text/hex_rows.h"

#include <algorithm>

namespace tervane::incoming::hex {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

} // namespace

int offsetDigits(std::int64_t size) {
  // With no bytes there are no rows, and the clamp keeps the offset from going to -16. At 4 GiB
  // plus one byte the last row starts at 0x100000000, which counts to 9 digits.
  const std::int64_t last = std::max<std::int64_t>(0, (rowCount(size) - 1) * kRowBytes);
  int digits = 1;
  for (std::uint64_t rest = static_cast<std::uint64_t>(last) >> 4; rest != 0; rest >>= 4)
    ++digits;
  return std::max(8, digits);
}

void appendRow(std::int64_t offset, std::string_view bytes, int digits, std::string &out) {
  const std::size_t n = std::min<std::size_t>(bytes.size(), kRowBytes);
  const std::size_t start = out.size();
  // The spaces filled in here stay as the gaps, and as the missing hex pairs of a short row.
  out.resize(start + static_cast<std::size_t>(charColumn(digits, static_cast<int>(n)) + 1), ' ');
  char *row = out.data() + start;
  auto value = static_cast<std::uint64_t>(offset);
  for (int d = digits - 1; d >= 0; --d, value >>= 4)
    row[d] = kDigits[value & 0xf];
  for (std::size_t i = 0; i < n; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    char *pair = row + hexColumn(digits, static_cast<int>(i));
    pair[0] = kDigits[byte >> 4];
    pair[1] = kDigits[byte & 0xf];
    row[charColumn(digits, static_cast<int>(i))] = printable(byte) ? static_cast<char>(byte) : '.';
  }
  row[charColumn(digits, 0) - 1] = '|';
  row[charColumn(digits, static_cast<int>(n))] = '|';
}

std::string dumpRows(const RawBytes &source, std::int64_t first, std::int64_t count) {
  const std::int64_t size = source.rawSize();
  first = std::clamp<std::int64_t>(first, 0, rowCount(size));
  count = std::clamp<std::int64_t>(count, 0, rowCount(size) - first);
  std::string bytes;
  // This may ask past the end: 20 bytes are two rows, asked for as 32, and the second row gets 4.
  source.readRaw(first * kRowBytes, count * kRowBytes, bytes);
  const int digits = offsetDigits(size);
  std::string out;
  out.reserve(static_cast<std::size_t>(count) * static_cast<std::size_t>(rowWidth(digits) + 1));
  for (std::size_t at = 0; at < bytes.size(); at += kRowBytes) {
    appendRow(first * kRowBytes + static_cast<std::int64_t>(at),
              std::string_view(bytes).substr(at, kRowBytes), digits, out);
    out += '\n';
  }
  return out;
}

} // namespace tervane::incoming::hex
