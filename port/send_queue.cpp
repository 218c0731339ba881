#include "port/send_queue.h"

#include <algorithm>
#include <cerrno>

namespace tervane::port {

void SendQueue::clear() {
  data_.clear();
  head_ = 0;
}

int SendQueue::writeTo(int fd, WriteCall write) {
  int result = 0;
  std::size_t written = 0;
  while (!empty() && written < kWriteBudget) {
    const std::size_t chunk = std::min(size(), kWriteBudget - written);
    const ssize_t n = write(fd, data_.data() + head_, chunk);
    if (n > 0) {
      head_ += static_cast<std::size_t>(n);
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      result = errno;
    break;
  }
  // Drop what was written once it is worth the copy, so a long-held line
  // does not keep everything ever sent.
  if (empty())
    clear();
  else if (head_ >= (std::size_t{1} << 16) && head_ >= data_.size() / 2) {
    data_.erase(0, head_);
    head_ = 0;
  }
  return result;
}

} // namespace tervane::port
