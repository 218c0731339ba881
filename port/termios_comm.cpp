#include "port/termios_comm.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "port/device_path.h"

namespace tervane::port {

namespace {

constexpr std::size_t kReadChunk = std::size_t{64} << 10;
constexpr std::int16_t kMaxPort = 16;

PortError notOpen() { return PortError{EBADF, "The port is not open"}; }

PortError onlyWhileClosed(const char *property) {
  return PortError{EBUSY, std::string(property) + " can only be changed while the port is closed"};
}

PortError outOfRange(const std::string &what) { return PortError{EINVAL, what}; }

PortError notSupported(const std::string &what) { return PortError{ENOTSUP, what}; }

} // namespace

TermiosComm::TermiosComm() : chunk_(kReadChunk) {}

// No callbacks from here: the owner is going away.
TermiosComm::~TermiosComm() = default;

Result<bool> TermiosComm::PortOpen() const { return device_.has_value(); }

Status TermiosComm::SetPortOpen(bool open) {
  if (!open) {
    // Closing an open port discards what it received and nobody took, so a
    // closed port has nothing waiting. After a loss the port is closed
    // already, and the text received before it stays until taken.
    if (device_) {
      closeDevice();
      received_.clear();
    }
    return Ok{};
  }
  if (device_)
    return Ok{};

  Result<TtyDevice> opened = TtyDevice::open(devicePathFor(port_));
  if (!opened.ok())
    return opened.error();
  // From here on a failure lets `device` go out of scope, which restores the
  // device's own configuration and closes it.
  TtyDevice device = std::move(opened.value());
  if (Status s = device.configure(settings_, handshaking_); !s.ok())
    return s;
  if (Status s = device.setModemLine(ModemLine::Dtr, dtr_); !s.ok())
    return s;
  if (Status s = device.setModemLine(ModemLine::Rts, rts_); !s.ok())
    return s;

  counters_ = readLineCounters(device.fd());
  received_.clear();
  received_.setCapacity(
      std::max(kMinReceiveCapacity, static_cast<std::size_t>(std::max<int>(inBufferSize_, 0))));
  fullReported_ = false;
  toSend_.clear();
  device_ = std::move(device);
  updateWatch();
  return Ok{};
}

void TermiosComm::closeDevice() {
  if (!device_)
    return;
  // Stop the loop watching the descriptor before it is closed.
  TtyDevice device = std::move(*device_);
  device_.reset();
  toSend_.clear();
  received_.finish();
  updateWatch();
  device.close();
}

Result<std::int16_t> TermiosComm::CommPort() const { return port_; }

Status TermiosComm::SetCommPort(std::int16_t port) {
  if (device_)
    return onlyWhileClosed("CommPort");
  if (port < 1 || port > kMaxPort)
    return outOfRange("Port number " + std::to_string(port) + " does not exist; use 1 to 16");
  port_ = port;
  return Ok{};
}

Result<std::string> TermiosComm::Settings() const { return formatLineSettings(settings_); }

Status TermiosComm::SetSettings(const std::string &text) {
  Result<LineSettings> parsed = parseLineSettings(text);
  if (!parsed.ok())
    return parsed.error();
  if (Status s = applyLine(parsed.value(), handshaking_); !s.ok())
    return s;
  settings_ = parsed.value();
  return Ok{};
}

Status TermiosComm::applyLine(const LineSettings &settings, std::int32_t handshaking) {
  if (!device_)
    return Ok{};
  return device_->configure(settings, handshaking);
}

Result<bool> TermiosComm::DTREnable() const { return dtr_; }

Status TermiosComm::SetDTREnable(bool enable) {
  if (device_)
    if (Status s = device_->setModemLine(ModemLine::Dtr, enable); !s.ok())
      return s;
  dtr_ = enable;
  return Ok{};
}

Result<bool> TermiosComm::RTSEnable() const { return rts_; }

Status TermiosComm::SetRTSEnable(bool enable) {
  if (device_)
    if (Status s = device_->setModemLine(ModemLine::Rts, enable); !s.ok())
      return s;
  rts_ = enable;
  return Ok{};
}

Result<bool> TermiosComm::EOFEnable() const { return false; }

Status TermiosComm::SetEOFEnable(bool enable) {
  if (enable)
    return notSupported("End-of-file character handling is not supported; EOFEnable can only be "
                        "false");
  return Ok{};
}

Result<std::int32_t> TermiosComm::Handshaking() const { return handshaking_; }

Status TermiosComm::SetHandshaking(std::int32_t mode) {
  if (Status s = checkHandshaking(mode); !s.ok())
    return s;
  if (Status s = applyLine(settings_, mode); !s.ok())
    return s;
  handshaking_ = mode;
  return Ok{};
}

Result<std::int16_t> TermiosComm::InBufferSize() const { return inBufferSize_; }

Status TermiosComm::SetInBufferSize(std::int16_t size) {
  if (device_)
    return onlyWhileClosed("InBufferSize");
  if (size <= 0)
    return outOfRange("InBufferSize must be at least 1, not " + std::to_string(size));
  inBufferSize_ = size;
  return Ok{};
}

Result<std::int16_t> TermiosComm::OutBufferSize() const { return outBufferSize_; }

Status TermiosComm::SetOutBufferSize(std::int16_t size) {
  if (device_)
    return onlyWhileClosed("OutBufferSize");
  if (size <= 0)
    return outOfRange("OutBufferSize must be at least 1, not " + std::to_string(size));
  outBufferSize_ = size;
  return Ok{};
}

Result<std::int16_t> TermiosComm::InputLen() const { return inputLen_; }

Status TermiosComm::SetInputLen(std::int16_t len) {
  if (len < 0)
    return outOfRange("InputLen must be 0 (everything) or more, not " + std::to_string(len));
  inputLen_ = len;
  return Ok{};
}

Result<std::int32_t> TermiosComm::InputMode() const { return 0; }

Status TermiosComm::SetInputMode(std::int32_t mode) {
  if (mode == 1)
    return notSupported("Binary input mode is not supported; InputMode can only be 0 (text)");
  if (mode != 0)
    return outOfRange("InputMode " + std::to_string(mode) + " does not exist; use 0 (text)");
  return Ok{};
}

Result<bool> TermiosComm::NullDiscard() const { return nullDiscard_; }

Status TermiosComm::SetNullDiscard(bool discard) {
  nullDiscard_ = discard;
  return Ok{};
}

Result<std::int16_t> TermiosComm::RThreshold() const { return 0; }

Status TermiosComm::SetRThreshold(std::int16_t threshold) {
  if (threshold != 0)
    return notSupported("Notification per received character is not supported; RThreshold can "
                        "only be 0");
  return Ok{};
}

Result<std::int16_t> TermiosComm::SThreshold() const { return 0; }

Status TermiosComm::SetSThreshold(std::int16_t threshold) {
  if (threshold != 0)
    return notSupported("Notification per sent character is not supported; SThreshold can only "
                        "be 0");
  return Ok{};
}

Result<std::int16_t> TermiosComm::InBufferCount() const {
  constexpr std::size_t kMax = std::numeric_limits<std::int16_t>::max();
  return static_cast<std::int16_t>(std::min(received_.characters(), kMax));
}

Result<std::string> TermiosComm::Input() {
  std::string text = received_.take(static_cast<std::size_t>(inputLen_));
  if (!received_.full())
    fullReported_ = false;
  updateWatch();
  return text;
}

Status TermiosComm::SetOutput(const std::string &text) {
  if (!device_)
    return notOpen();
  toSend_.push(text);
  // Errors are left for onWritable, which the non-empty queue brings about.
  (void)toSend_.writeTo(device_->fd());
  updateWatch();
  return Ok{};
}

Result<std::int16_t> TermiosComm::CommEvent() const { return commEvent_; }

IoWatch TermiosComm::watch() const {
  if (!device_)
    return IoWatch{};
  return IoWatch{device_->fd(), !received_.full(), !toSend_.empty()};
}

void TermiosComm::onReadable() {
  if (!device_)
    return;
  std::vector<std::int16_t> events;
  bool lost = false;
  const int fd = device_->fd();
  while (!received_.full()) {
    const ssize_t n = ::read(fd, chunk_.data(), chunk_.size());
    if (n > 0) {
      received_.add(std::string_view(chunk_.data(), static_cast<std::size_t>(n)), nullDiscard_);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    // With VMIN 1 a read of 0 is a hang-up; EIO, ENODEV, ENXIO are a device
    // gone. Any other error would repeat on every wake-up, so it ends the
    // port just the same.
    lost = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    break;
  }
  noteFull(events);
  if (lost || hungUp()) {
    loseDevice(events);
  } else {
    checkCounters(events);
    updateWatch();
  }
  raise(events);
}

void TermiosComm::onWritable() {
  if (!device_)
    return;
  std::vector<std::int16_t> events;
  if (toSend_.writeTo(device_->fd()) != 0)
    loseDevice(events);
  else
    updateWatch();
  raise(events);
}

void TermiosComm::onPeriodicCheck() {
  if (!device_)
    return;
  std::vector<std::int16_t> events;
  // While the receive buffer is full the loop does not watch for reading,
  // which is also how it would hear of a hang-up; so look here.
  if (hungUp())
    loseDevice(events);
  else
    checkCounters(events);
  raise(events);
}

bool TermiosComm::hungUp() const {
  pollfd p{device_->fd(), 0, 0};
  if (::poll(&p, 1, 0) < 0)
    return false;
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void TermiosComm::checkCounters(std::vector<std::int16_t> &events) {
  if (!counters_)
    return;
  std::optional<LineCounters> now = readLineCounters(device_->fd());
  if (!now)
    return;
  const std::vector<std::int16_t> risen = risenLineEvents(*counters_, *now);
  events.insert(events.end(), risen.begin(), risen.end());
  counters_ = now;
}

void TermiosComm::noteFull(std::vector<std::int16_t> &events) {
  if (received_.full() && !fullReported_) {
    fullReported_ = true;
    events.push_back(kEventRxOverflow);
  }
}

void TermiosComm::loseDevice(std::vector<std::int16_t> &events) {
  closeDevice();
  events.push_back(kEventDeviceLost);
}

void TermiosComm::updateWatch() {
  const IoWatch now = watch();
  if (now == announced_)
    return;
  announced_ = now;
  if (watchChanged)
    watchChanged();
}

void TermiosComm::raise(const std::vector<std::int16_t> &events) {
  for (const std::int16_t event : events) {
    commEvent_ = event;
    if (OnComm)
      OnComm();
  }
}

} // namespace tervane::port
