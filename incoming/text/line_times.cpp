/*
 * Keeps one time per line, as runs of equal times in an open page that is packed once it holds
 * kPageLines lines. Lines are added at the end; a change further up cuts the tail off and appends
 * it again. Reads go through page, which expands a whole page and keeps the last packed one and
 * the open one expanded, so whatever changes the runs or drops pages must also reset those caches.
 */
#include "incoming/text/line_times.h"

#include <algorithm>
#include <cassert>

namespace tervane::incoming {

namespace {

// Maps small distances of either sign to small numbers, which take fewer bytes: 0, -1, 1, -2
// become 0, 1, 2, 3.
std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
std::int64_t unzigzag(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

// Seven bits a byte, lowest first, the high bit set while more follow: 300 becomes AC 02.
void putVarint(std::string &out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

} // namespace

void LineTimes::append(std::int64_t ms) { append(ms, 1); }

void LineTimes::append(std::int64_t ms, std::int64_t count) {
  while (count > 0) {
    // At least 1, since a full page is packed at once and openLines_ is below kPageLines here. A
    // count that crosses the page's end goes on in the next one.
    const auto n = std::min(kPageLines - openLines_, static_cast<std::size_t>(count));
    if (!open_.empty() && open_.back().ms == ms)
      open_.back().lines += n;
    else
      open_.push_back({ms, n});
    openLines_ += n;
    openCached_ = false;
    count -= static_cast<std::int64_t>(n);
    if (openLines_ == kPageLines)
      pack();
  }
}

void LineTimes::pack() {
  // Each run as the distance of its time from the run before and its lines
  // less one. The distance wraps as unsigned does: any two times have one,
  // also at the ends of the range.
  std::string raw;
  raw.reserve(open_.size() * 3 + 16);
  // The first distance is therefore 0, and the page's own first time is the base to count from.
  // One line at 1000 and three at 1005 give the numbers 0, 0, 10, 2.
  std::int64_t before = open_.front().ms;
  for (const Run &run : open_) {
    putVarint(raw, zigzag(static_cast<std::int64_t>(static_cast<std::uint64_t>(run.ms) -
                                                    static_cast<std::uint64_t>(before))));
    putVarint(raw, run.lines - 1);
    before = run.ms;
  }
  pages_.push_back({open_.front().ms, static_cast<std::uint32_t>(raw.size()), codec_.pack(raw)});
  open_.clear();
  openLines_ = 0;
  openCached_ = false;
}

// The index just past the packed pages means the open one. The reference is to a cache, which a
// later call for another page or a change to the lines may overwrite.
const std::vector<std::int64_t> &LineTimes::page(std::size_t index) const {
  if (index == pages_.size()) {
    if (!openCached_) {
      openCache_.clear();
      for (const Run &run : open_)
        openCache_.insert(openCache_.end(), run.lines, run.ms);
      openCached_ = true;
    }
    return openCache_;
  }
  if (cachedPage_ == index)
    return cache_;
  const Page &p = pages_[index];
  std::string raw(p.size, '\0');
  codec_.unpack(p.packed, raw.data(), raw.size());
  cache_.clear();
  cache_.reserve(kPageLines);
  std::uint64_t t = static_cast<std::uint64_t>(p.first);
  std::uint64_t numbers[2] = {0, 0}; // a run's distance, then its lines less one
  int field = 0;
  int shift = 0;
  for (const char c : raw) {
    numbers[field] |= std::uint64_t{static_cast<unsigned char>(c) & 0x7Fu} << shift;
    // More bits of the same number follow; the field changes only after its last byte.
    if (static_cast<unsigned char>(c) & 0x80) {
      shift += 7;
      continue;
    }
    shift = 0;
    if (field == 0) {
      field = 1;
      continue;
    }
    // Adds modulo 2^64, undoing the wrapped subtraction in pack.
    t += static_cast<std::uint64_t>(unzigzag(numbers[0]));
    cache_.insert(cache_.end(), numbers[1] + 1, static_cast<std::int64_t>(t));
    numbers[0] = numbers[1] = 0;
    field = 0;
  }
  assert(cache_.size() == kPageLines);
  cachedPage_ = index;
  return cache_;
}

// The line must exist: neither this nor page checks the range. Reading lines in order unpacks each
// packed page once.
std::int64_t LineTimes::at(std::int64_t line) const {
  const auto l = static_cast<std::size_t>(line);
  return page(l / kPageLines)[l % kPageLines];
}

void LineTimes::truncate(std::int64_t lines) {
  const auto keep = static_cast<std::size_t>(std::clamp<std::int64_t>(lines, 0, size()));
  const std::size_t pages = keep / kPageLines;
  if (pages < pages_.size()) {
    // The page the cut falls in becomes the one being filled.
    std::vector<std::int64_t> kept = page(pages);
    // A copy, as page returns the cache itself. What is kept is less than a full page, so the
    // appends below cannot pack it again.
    kept.resize(keep % kPageLines);
    pages_.resize(pages);
    // The next page packed may take this index, and the old cache would be read as its contents.
    cachedPage_ = SIZE_MAX;
    open_.clear();
    openLines_ = 0;
    openCached_ = false;
    for (const std::int64_t t : kept)
      append(t);
    return;
  }
  // The cut is within the open page, so runs are shortened from the back, and those left with no
  // lines go.
  for (std::size_t cut = openLines_ - keep % kPageLines; cut > 0;) {
    Run &last = open_.back();
    const std::size_t n = std::min(cut, last.lines);
    last.lines -= n;
    openLines_ -= n;
    cut -= n;
    if (last.lines == 0)
      open_.pop_back();
  }
  openCached_ = false;
}

void LineTimes::splice(std::int64_t line, std::int64_t removed, std::int64_t inserted,
                       std::int64_t ms) {
  // The times after the edit are copied out first, since truncate drops them. The cost grows with
  // the number of lines after the edit.
  std::vector<std::int64_t> after;
  for (std::int64_t i = line + removed; i < size(); ++i)
    after.push_back(at(i));
  truncate(line);
  for (std::int64_t i = 0; i < inserted; ++i)
    append(ms);
  for (const std::int64_t t : after)
    append(t);
}

void LineTimes::clear() {
  pages_ = {};
  open_ = {};
  openLines_ = 0;
  cache_ = {};
  cachedPage_ = SIZE_MAX;
  openCache_ = {};
  openCached_ = false;
}

// The expanded caches are not counted.
std::size_t LineTimes::bytes() const {
  std::size_t n = open_.capacity() * sizeof(Run) + pages_.capacity() * sizeof(Page);
  for (const Page &p : pages_)
    n += p.packed.capacity();
  return n;
}

} // namespace tervane::incoming
