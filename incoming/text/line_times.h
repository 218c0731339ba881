// When each line of the incoming text began: the wall-clock time, in
// milliseconds, at which its first byte was read.
//
// Kept for the whole history at about a byte a line or less: lines come in
// order and close together, and those of one read share its time. So the
// times are kept as runs (a time and how many lines in a row have it), each
// time as its distance from the run before (zig-zag, so that a clock set
// back costs no more than one set forward), as varints, in pages of
// kPageLines lines; a full page is packed with zstd (chunk_codec.h), which
// folds the near-equal distances of a device printing at a steady pace into
// a few bits each. Only the page being filled is kept as plain runs, and a
// burst of many lines in one read costs one run. Reading a time unpacks its
// page into a small cache, so the lines on screen cost one unpacking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "incoming/text/chunk_codec.h"

namespace tervane::incoming {

// A line with no known time (text that came with none).
inline constexpr std::int64_t kNoTime = INT64_MIN;

// A read's time at the offset of its first byte in the text it came with.
struct TextTime {
  std::size_t offset;
  std::int64_t ms;
};

class LineTimes {
public:
  static constexpr std::size_t kPageLines = 4096;

  std::int64_t size() const {
    return static_cast<std::int64_t>(pages_.size() * kPageLines + openLines_);
  }
  // The next line's time; the next `count` lines' (all the same).
  void append(std::int64_t ms);
  void append(std::int64_t ms, std::int64_t count);
  // The time of `line` (0 <= line < size()).
  std::int64_t at(std::int64_t line) const;
  // Lines [line, line + removed) give way to `inserted` lines of time ms;
  // the lines after them move. The cost is that of the lines from `line` to
  // the end: edits happen near the end.
  void splice(std::int64_t line, std::int64_t removed, std::int64_t inserted, std::int64_t ms);
  void clear();
  // Bytes held for the times (the packed pages and the page being filled).
  std::size_t bytes() const;

private:
  struct Page {
    std::int64_t first; // the first line's time, the runs' as distances
    std::uint32_t size; // bytes of varints before packing
    std::string packed;
  };
  struct Run {
    std::int64_t ms;
    std::size_t lines;
  };
  // The times of a page's lines, one each.
  const std::vector<std::int64_t> &page(std::size_t index) const;
  // Packs the page being filled, which is full.
  void pack();
  // Keeps the first `lines` lines.
  void truncate(std::int64_t lines);

  std::vector<Page> pages_;
  std::vector<Run> open_; // the page being filled
  std::size_t openLines_ = 0;
  mutable ChunkCodec codec_;
  mutable std::size_t cachedPage_ = SIZE_MAX;
  mutable std::vector<std::int64_t> cache_;
  // The page being filled a line at a time, made when a time of it is read
  // and dropped when a line is added.
  mutable std::vector<std::int64_t> openCache_;
  mutable bool openCached_ = false;
};

} // namespace tervane::incoming
