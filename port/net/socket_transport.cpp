/*
 * Moves bytes between a non-blocking socket and its send queue and records how the connection
 * ended. Once flush(), receive(), wait() or queueAnswer() sets gone_, reads and writes stop for
 * good, and goneError_ lets lost() word the reason.
 */
#include "port/net/socket_transport.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace tervane::port {

namespace {

// Upper limit of one receive(), 65536 bytes; the buffer is allocated once and reused.
constexpr std::size_t kReadChunk = std::size_t{64} << 10;

ssize_t sendNoSignal(int fd, const void *bytes, std::size_t count) {
  return ::send(fd, bytes, count, MSG_NOSIGNAL);
}

} // namespace

SocketTransport::SocketTransport(UniqueFd fd) : fd_(std::move(fd)), chunk_(kReadChunk) {}

void SocketTransport::queueAnswer(std::string_view bytes) {
  if (gone_)
    return;
  // At most this much of the queue, which goes out in order, is answers:
  // those queued before have gone if fewer bytes than that wait.
  unsentAnswers_ = std::min(unsentAnswers_, out_.size()) + bytes.size();
  if (unsentAnswers_ > kMaxUnsentAnswers) {
    gone_ = true;
    goneError_ = ENOBUFS;
    return;
  }
  out_.push(bytes);
}

void SocketTransport::send(std::string_view bytes) {
  out_.push(bytes);
  (void)flush();
}

int SocketTransport::flush() {
  if (!gone_)
    if (const int err = out_.writeTo(fd_.get(), &sendNoSignal); err != 0) {
      gone_ = true;
      goneError_ = err;
    }
  // A close by the server leaves goneError_ at 0, which here would read as success, so ECONNRESET
  // stands in.
  if (gone_)
    return goneError_ != 0 ? goneError_ : ECONNRESET;
  return 0;
}

SocketTransport::Received SocketTransport::receive(std::string_view &bytes) {
  bytes = {};
  if (gone_)
    return Received::Gone;
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), chunk_.data(), chunk_.size(), 0);
    if (n > 0) {
      bytes = std::string_view(chunk_.data(), static_cast<std::size_t>(n));
      return Received::Some;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return Received::None;
    gone_ = true;
    // A read of 0 bytes is an orderly close, kept as 0 so that lost() can tell it from an error.
    goneError_ = n < 0 ? errno : 0;
    return Received::Gone;
  }
}

SocketTransport::Woke SocketTransport::wait(Deadline until, bool reading) {
  pollfd p{fd_.get(), static_cast<short>((reading ? POLLIN : 0) | (pendingOutput() ? POLLOUT : 0)),
           0};
  if (::poll(&p, 1, millisecondsUntil(until)) <= 0)
    return Woke::Other;
  // Tested before the hang-up, so that bytes which arrived ahead of the close are still read.
  if (p.revents & POLLIN)
    return Woke::Readable;
  if (p.revents & (POLLERR | POLLHUP)) {
    gone_ = true;
    return Woke::Gone;
  }
  return Woke::Other;
}

bool SocketTransport::hungUp() {
  if (gone_)
    return true;
  pollfd p{fd_.get(), POLLRDHUP, 0};
  if (::poll(&p, 1, 0) < 0)
    return false;
  if (p.revents & (POLLERR | POLLNVAL))
    return true;
  return (p.revents & (POLLHUP | POLLRDHUP)) != 0 && (p.revents & POLLIN) == 0;
}

PortError SocketTransport::lost(const std::string &context) const {
  if (goneError_ == ENOBUFS)
    return PortError{ENOBUFS,
                     withContext("The server does not read the answers it asks for", context)};
  if (goneError_ != 0)
    return errnoError(goneError_, context);
  return PortError{ECONNRESET, withContext("The server closed the connection", context)};
}

} // namespace tervane::port
