/*
 * Searches a byte source for an exact needle in time-limited turns. start() fixes the size and the
 * first span of candidate starts, and step() has block() eat that span from one end until a match,
 * the deadline or an empty span. An empty first span is swapped once for the other side of the
 * origin; a second one ends the search.
 */
#include "incoming/text/raw_search.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace tervane::incoming {

void RawSearch::start(std::string needle, std::int64_t from, bool forward) {
  needle_ = std::move(needle);
  size_ = source_->rawSize();
  from_ = std::clamp<std::int64_t>(from, 0, size_);
  forward_ = forward;
  wrapped_ = false;
  done_ = 0;
  if (needle_.empty()) {
    state_ = State::Idle;
    return;
  }
  state_ = State::Running;
  if (forward) {
    low_ = from_;
    high_ = size_;
  } else {
    low_ = 0;
    high_ = from_;
  }
}

double RawSearch::progress() const {
  return size_ == 0 ? 1.0 : std::min(1.0, static_cast<double>(done_) / static_cast<double>(size_));
}

bool RawSearch::block() {
  const auto n = static_cast<std::int64_t>(needle_.size());
  // The starts this block looks at: [first, last).
  const std::int64_t first = forward_ ? low_ : std::max(low_, high_ - kBlock);
  const std::int64_t last = forward_ ? std::min(high_, low_ + kBlock) : high_;
  if (forward_)
    low_ = last;
  else
    high_ = first;
  // Counted in starts, not bytes read, so the two spans together add up to size_.
  done_ += last - first;
  if (last - first <= 0 || first + n > size_)
    return false;
  buffer_.clear();
  // The last start needs n - 1 bytes beyond it: with n = 3, starts [0, 1048576) read 1048578
  // bytes.
  source_->readRaw(first, std::min(size_, last - 1 + n) - first, buffer_);
  const std::string_view hay(buffer_);
  const std::size_t at =
      forward_ ? hay.find(needle_) : hay.rfind(needle_, static_cast<std::size_t>(last - 1 - first));
  if (at == std::string_view::npos || static_cast<std::int64_t>(at) >= last - first)
    return false;
  matchStart_ = first + static_cast<std::int64_t>(at);
  return true;
}

RawSearch::State RawSearch::step(std::chrono::microseconds budget) {
  if (state_ != State::Running)
    return state_;
  const auto until = std::chrono::steady_clock::now() + budget;
  do {
    if (low_ >= high_) {
      if (wrapped_) {
        state_ = State::NotFound;
        return state_;
      }
      // Once round: the other side of where it began.
      wrapped_ = true;
      // The spans bound only where a match begins, so one that straddles from_ is still found.
      if (forward_) {
        low_ = 0;
        high_ = from_;
      } else {
        low_ = from_;
        high_ = size_;
      }
      continue;
    }
    if (block()) {
      state_ = State::Found;
      return state_;
    }
  } while (std::chrono::steady_clock::now() < until);
  return state_;
}

} // namespace tervane::incoming
