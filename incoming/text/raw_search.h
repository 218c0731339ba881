// Finding a run of bytes in the held bytes, a slice at a time: the hex
// view's search. It reads the RawBytes a block at a time (a match may run
// across any block's edge), so a search of gigabytes holds no more than a
// block and is done in short turns of the event loop, as TextSearch is.
//
// Forward, the first match beginning at or after `from`; backward, the last
// one beginning before it; past the end (the start) it goes on from the
// other end, once round, and says it did. The bytes compared are exactly the
// needle's: no case folding. Bytes that arrive during a search are not
// searched by it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "incoming/text/raw_bytes.h"

namespace tervane::incoming {

class RawSearch {
public:
  explicit RawSearch(const RawBytes &source) : source_(&source) {}

  enum class State { Idle, Running, Found, NotFound };

  // How many bytes one block reads; matches beginning in a block are found
  // in one read of it and the needle's length less one after it.
  static constexpr std::int64_t kBlock = 1 << 20;

  void start(std::string needle, std::int64_t from, bool forward);
  void stop() { state_ = State::Idle; }
  // Searches on for about `budget` (at least one block); returns state().
  State step(std::chrono::microseconds budget);

  State state() const { return state_; }
  std::int64_t matchStart() const { return matchStart_; }
  std::int64_t matchEnd() const { return matchStart_ + static_cast<std::int64_t>(needle_.size()); }
  bool wrapped() const { return wrapped_; }
  // How much of the bytes it has read, 0 to 1.
  double progress() const;

private:
  // Searches the next block of the current span; true when it found a match.
  bool block();

  const RawBytes *source_;
  std::string needle_;
  State state_ = State::Idle;
  bool forward_ = true;
  bool wrapped_ = false;
  std::int64_t size_ = 0; // the bytes held when the search began
  // The starts still to look at in this span: [low_, high_); forward it
  // eats from low_, backward from high_. The second span is the wrap.
  std::int64_t low_ = 0;
  std::int64_t high_ = 0;
  std::int64_t from_ = 0;
  std::int64_t done_ = 0;
  std::int64_t matchStart_ = 0;
  std::string buffer_;
};

} // namespace tervane::incoming
