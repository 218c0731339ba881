#include "incoming/text/line_times.h"

#include <algorithm>
#include <cassert>

namespace tervane::incoming {

namespace {

std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
std::int64_t unzigzag(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

void putVarint(std::string &out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

} // namespace

void LineTimes::append(std::int64_t ms) {
  open_.push_back(ms);
  if (open_.size() == kPageLines)
    pack();
}

void LineTimes::append(std::int64_t ms, std::int64_t count) {
  while (count > 0) {
    const auto n = std::min(kPageLines - open_.size(), static_cast<std::size_t>(count));
    open_.insert(open_.end(), n, ms);
    count -= static_cast<std::int64_t>(n);
    if (open_.size() == kPageLines)
      pack();
  }
}

void LineTimes::pack() {
  std::string raw;
  raw.reserve(kPageLines + 16);
  for (std::size_t i = 1; i < open_.size();) {
    // Most lines share the time of the one before (they came in one read):
    // a run of them is a run of zero distances, put in at once.
    const auto same = std::find_if(open_.begin() + static_cast<std::ptrdiff_t>(i), open_.end(),
                                   [prev = open_[i - 1]](std::int64_t t) { return t != prev; });
    const auto run = static_cast<std::size_t>(same - open_.begin()) - i;
    raw.append(run, '\0');
    i += run;
    if (i == open_.size())
      break;
    // The distance wraps as unsigned does: any two times have one, also
    // at the ends of the range.
    putVarint(raw, zigzag(static_cast<std::int64_t>(static_cast<std::uint64_t>(open_[i]) -
                                                    static_cast<std::uint64_t>(open_[i - 1]))));
    ++i;
  }
  pages_.push_back({open_.front(), static_cast<std::uint32_t>(raw.size()), codec_.pack(raw)});
  open_.clear();
}

const std::vector<std::int64_t> &LineTimes::page(std::size_t index) const {
  if (index == pages_.size())
    return open_;
  if (cachedPage_ == index)
    return cache_;
  const Page &p = pages_[index];
  std::string raw(p.size, '\0');
  codec_.unpack(p.packed, raw.data(), raw.size());
  cache_.clear();
  cache_.reserve(kPageLines);
  std::uint64_t t = static_cast<std::uint64_t>(p.first);
  cache_.push_back(p.first);
  std::uint64_t v = 0;
  int shift = 0;
  for (const char c : raw) {
    v |= std::uint64_t{static_cast<unsigned char>(c) & 0x7Fu} << shift;
    if (static_cast<unsigned char>(c) & 0x80) {
      shift += 7;
      continue;
    }
    t += static_cast<std::uint64_t>(unzigzag(v));
    cache_.push_back(static_cast<std::int64_t>(t));
    v = 0;
    shift = 0;
  }
  assert(cache_.size() == kPageLines);
  cachedPage_ = index;
  return cache_;
}

std::int64_t LineTimes::at(std::int64_t line) const {
  const auto l = static_cast<std::size_t>(line);
  return page(l / kPageLines)[l % kPageLines];
}

void LineTimes::truncate(std::int64_t lines) {
  const auto keep = static_cast<std::size_t>(std::clamp<std::int64_t>(lines, 0, size()));
  const std::size_t pages = keep / kPageLines;
  if (pages < pages_.size()) {
    // The page the cut falls in becomes the one being filled.
    std::vector<std::int64_t> open = page(pages);
    open.resize(keep % kPageLines);
    pages_.resize(pages);
    open_ = std::move(open);
    cachedPage_ = SIZE_MAX;
  } else {
    open_.resize(keep % kPageLines);
  }
}

void LineTimes::splice(std::int64_t line, std::int64_t removed, std::int64_t inserted,
                       std::int64_t ms) {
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
  cache_ = {};
  cachedPage_ = SIZE_MAX;
}

std::size_t LineTimes::bytes() const {
  std::size_t n = open_.capacity() * sizeof(std::int64_t) + pages_.capacity() * sizeof(Page);
  for (const Page &p : pages_)
    n += p.packed.capacity();
  return n;
}

} // namespace tervane::incoming
