#include "link/received_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/received_bytes.h"

namespace tervane::link {

namespace {

LogError failure(int number, const char *what, const std::string &path) {
  return LogError{number, what + path + ": " + std::strerror(number)};
}

} // namespace

void ReceivedLog::Fd::reset(int fd) {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = fd;
}

std::optional<LogError> ReceivedLog::open(const std::string &path) {
  // O_NONBLOCK: a FIFO with no reader would otherwise hold the window at the
  // open, and a full one at every write; a regular file ignores it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0)
    return failure(errno, "Cannot log to ", path);
  fd_ = Fd(fd);
  path_ = path;
  return std::nullopt;
}

void ReceivedLog::close() { fd_.reset(); }

std::optional<LogError> ReceivedLog::write(std::string_view received) {
  if (!isOpen())
    return std::nullopt;
  // The bytes that were not UTF-8 go out as they came, not as their escapes.
  const std::string restored = received::restoreBytes(received);
  std::string_view text = restored;
  while (!text.empty()) {
    const ssize_t n = ::write(fd_.get(), text.data(), text.size());
    if (n < 0 && errno == EINTR)
      continue;
    // A write that takes nothing without an error would never end the loop.
    const int number = n < 0 ? errno : n == 0 ? EIO : 0;
    if (number != 0) {
      close();
      return failure(number, "Logging stopped: ", path_);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

} // namespace tervane::link
