// When the received text was read: beside the receive buffer, the wall-clock
// time of each read from the line and the byte offset in the waiting text
// where what it brought starts. A byte's time is that of the last read
// starting at or before it. Taking text from the front takes the times of
// what it holds; a read cut by the take goes on at offset 0 of what stays, so
// the rest of its bytes keep their time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace tervane::port {

struct ReadTime {
  std::size_t offset; // in the text it belongs to, in bytes
  std::int64_t ms;    // wall clock (CLOCK_REALTIME), milliseconds since 1970
  bool operator==(const ReadTime &) const = default;
};

// The wall clock now, in milliseconds: what a read is stamped with.
std::int64_t wallClockMs();

class ReadTimes {
public:
  // A read whose bytes start at `offset` of the waiting text. A read that
  // adds nothing at the same offset as the one before (a character still
  // incomplete) leaves the earlier time: the character began there.
  void note(std::size_t offset, std::int64_t ms);
  // The times of the first `bytes` bytes, which were just taken, with the
  // offsets in what was taken; the rest move down by `bytes`. `left` is
  // how many bytes still wait after the take.
  std::vector<ReadTime> take(std::size_t bytes, std::size_t left);
  void clear() { times_.clear(); }
  bool empty() const { return times_.empty(); }

private:
  std::deque<ReadTime> times_;
};

} // namespace tervane::port
