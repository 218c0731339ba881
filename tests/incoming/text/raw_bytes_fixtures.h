// RawBytes for the tests of what reads it (the hex rows, the byte search,
// the hex view): bytes held in a string, and a history of any length whose
// byte at each offset is worked out from the offset, so a test can stand
// rows past 4 GiB without holding them. Both count what is read from them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "incoming/text/raw_bytes.h"

namespace tervane::incoming::testing {

class CountedBytes : public RawBytes {
public:
  mutable std::int64_t reads = 0;
  mutable std::int64_t bytesRead = 0;
  // The farthest offset read from, and the nearest.
  mutable std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
  mutable std::int64_t highest = -1;

  void resetCounts() const {
    reads = bytesRead = 0;
    lowest = std::numeric_limits<std::int64_t>::max();
    highest = -1;
  }

  void readRaw(std::int64_t offset, std::int64_t count, std::string &out) const final {
    const std::int64_t size = rawSize();
    offset = std::clamp<std::int64_t>(offset, 0, size);
    count = std::clamp<std::int64_t>(count, 0, size - offset);
    ++reads;
    bytesRead += count;
    if (count > 0) {
      lowest = std::min(lowest, offset);
      highest = std::max(highest, offset + count);
    }
    for (std::int64_t i = 0; i < count; ++i)
      out += byteAt(offset + i);
  }

protected:
  virtual char byteAt(std::int64_t offset) const = 0;
};

class StringBytes final : public CountedBytes {
public:
  std::string bytes;
  explicit StringBytes(std::string b = {}) : bytes(std::move(b)) {}
  std::int64_t rawSize() const override { return static_cast<std::int64_t>(bytes.size()); }

private:
  char byteAt(std::int64_t offset) const override {
    return bytes[static_cast<std::size_t>(offset)];
  }
};

class GeneratedBytes final : public CountedBytes {
public:
  std::int64_t size;
  explicit GeneratedBytes(std::int64_t s) : size(s) {}
  std::int64_t rawSize() const override { return size; }
  static char at(std::int64_t offset) {
    const auto x = static_cast<std::uint64_t>(offset) * 0x9E3779B97F4A7C15ull;
    return static_cast<char>(x >> 56);
  }

private:
  char byteAt(std::int64_t offset) const override { return at(offset); }
};

} // namespace tervane::incoming::testing
