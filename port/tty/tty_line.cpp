#include "port/tty/tty_line.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace tervane::port {

namespace {
constexpr std::size_t kReadChunk = std::size_t{64} << 10;
} // namespace

Result<std::unique_ptr<LineDevice>> TtyLine::open(const DevicePath &device, WaitingInput waiting) {
  Result<TtyDevice> opened = TtyDevice::open(device, waiting);
  if (!opened.ok())
    return opened.error();
  return std::unique_ptr<LineDevice>(std::make_unique<TtyLine>(std::move(opened.value())));
}

TtyLine::TtyLine(TtyDevice device)
    : device_(std::move(device)), counters_(readLineCounters(device_.fd())), chunk_(kReadChunk) {}

Status TtyLine::configure(const LineSettings &settings, std::int32_t handshaking) {
  return device_.configure(settings, handshaking);
}

Status TtyLine::setModemLine(ModemLine line, bool level) {
  return device_.setModemLine(line, level);
}

LineRead TtyLine::read(std::vector<std::int16_t> & /*events*/) {
  for (;;) {
    const ssize_t n = ::read(device_.fd(), chunk_.data(), chunk_.size());
    if (n > 0)
      return LineRead{LineRead::Outcome::Data,
                      std::string_view(chunk_.data(), static_cast<std::size_t>(n)),
                      static_cast<std::size_t>(n)};
    if (n < 0 && errno == EINTR)
      continue;
    // With VMIN 1 a read of 0 is a hang-up; EIO, ENODEV, ENXIO are a device
    // gone. Any other error would repeat on every wake-up, so it ends the
    // port just the same.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return LineRead{LineRead::Outcome::Drained, {}};
    return LineRead{LineRead::Outcome::Lost, {}};
  }
}

void TtyLine::send(std::string_view bytes) {
  toSend_.push(bytes);
  // Errors are left for the next flush, which the non-empty queue brings about.
  (void)toSend_.writeTo(device_.fd());
}

int TtyLine::flush() { return toSend_.writeTo(device_.fd()); }

bool TtyLine::check(std::vector<std::int16_t> &events) {
  if (hungUp())
    return true;
  if (!counters_)
    return false;
  std::optional<LineCounters> now = readLineCounters(device_.fd());
  if (!now)
    return false;
  const std::vector<std::int16_t> risen = risenLineEvents(*counters_, *now);
  events.insert(events.end(), risen.begin(), risen.end());
  counters_ = now;
  return false;
}

bool TtyLine::hungUp() const {
  pollfd p{device_.fd(), 0, 0};
  if (::poll(&p, 1, 0) < 0)
    return false;
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace tervane::port
