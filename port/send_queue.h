// Bytes waiting to be written to the device, in the order they were given.
//
// The device is non-blocking, so a write takes what the driver has room for
// and the rest waits here until the descriptor is writable again. There is no
// limit: while flow control holds the line, text piles up here rather than
// being dropped or making the caller wait.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tervane::port {

// What one writeTo passes on at most. A driver that takes data as fast as it
// is given (a USB adapter whose transfers finish during the write call) would
// otherwise keep a long text in a single write for seconds, and the event
// loop with it; the rest goes when the descriptor is next writable.
inline constexpr std::size_t kWriteBudget = std::size_t{1} << 16;

class SendQueue {
public:
  void push(std::string_view bytes) { data_.append(bytes); }
  bool empty() const { return head_ == data_.size(); }
  std::size_t size() const { return data_.size() - head_; }
  void clear();

  // Writes until the queue is empty, the descriptor takes no more or
  // kWriteBudget bytes have gone. Returns 0, or the errno of a write that
  // failed for another reason than being full.
  int writeTo(int fd);

private:
  std::string data_;
  std::size_t head_ = 0; // data_ before head_ has been written
};

} // namespace tervane::port
