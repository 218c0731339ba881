// Bytes waiting to be written to the device, in the order they were given.
//
// The device is non-blocking, so a write takes what the driver has room for
// and the rest waits here until the descriptor is writable again. There is no
// limit: while flow control holds the line, text piles up here rather than
// being dropped or making the caller wait. Both kinds of line queue through
// it: a terminal device, and the socket to a device server.
#pragma once

#include <sys/types.h>
#include <unistd.h>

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

  // How writeTo hands bytes to the descriptor: write(2), or a call of the
  // caller's own (a socket's send with MSG_NOSIGNAL, so that a peer gone is
  // an error and not SIGPIPE).
  using WriteCall = ssize_t (*)(int fd, const void *bytes, std::size_t count);

  // Writes until the queue is empty, the descriptor takes no more or
  // kWriteBudget bytes have gone. Returns 0, or the errno of a write that
  // failed for another reason than being full.
  int writeTo(int fd, WriteCall write = &::write);

private:
  void clear();

  std::string data_;
  std::size_t head_ = 0; // data_ before head_ has been written
};

} // namespace tervane::port
