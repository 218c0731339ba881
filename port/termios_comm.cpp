#include "port/termios_comm.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "port/device_path.h"
#include "port/remote_address.h"
#include "port/remote_line.h"
#include "port/tty_line.h"

namespace tervane::port {

namespace {

// What one wake-up reads at most, so that a line that never runs dry (a
// server flooding the connection, a device written flat out) still lets the
// event loop run: a few milliseconds of reading and decoding, however dense
// the Telnet commands in it.
constexpr int kMaxReadsPerWake = 64;
constexpr std::size_t kMaxBytesPerWake = std::size_t{512} << 10;
constexpr std::int16_t kMaxPort = 16;

PortError notOpen() { return PortError{EBADF, "The port is not open"}; }

PortError onlyWhileClosed(const char *property) {
  return PortError{EBUSY, std::string(property) + " can only be changed while the port is closed"};
}

PortError outOfRange(const std::string &what) { return PortError{EINVAL, what}; }

PortError notSupported(const std::string &what) { return PortError{ENOTSUP, what}; }

} // namespace

TermiosComm::TermiosComm() = default;

// No callbacks from here: the owner is going away.
TermiosComm::~TermiosComm() = default;

Result<bool> TermiosComm::PortOpen() const { return device_ != nullptr; }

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

  Result<std::unique_ptr<LineDevice>> opened = openLine();
  if (!opened.ok())
    return opened.error();
  std::unique_ptr<LineDevice> line = std::move(opened.value());

  received_.clear();
  received_.setCapacity(
      std::max(kMinReceiveCapacity, static_cast<std::size_t>(std::max<int>(inBufferSize_, 0))));
  device_ = std::move(line);
  updateWatch();
  return Ok{};
}

Result<std::unique_ptr<LineDevice>>
TermiosComm::startLine(Result<std::unique_ptr<LineDevice>> opened) {
  if (!opened.ok())
    return opened.error();
  // A failure lets the line go out of scope, which closes it (and restores a
  // local device's own configuration).
  std::unique_ptr<LineDevice> line = std::move(opened.value());
  if (Status s = line->start(settings_, handshaking_, dtr_, rts_); !s.ok())
    return s.error();
  return line;
}

Result<std::unique_ptr<LineDevice>> TermiosComm::openLine() {
  const DevicePath device = devicePathFor(port_);
  if (!isRemoteMapping(device.path))
    return startLine(TtyLine::open(device));
  Result<RemoteAddress> address = parseRemoteAddress(device.path);
  if (!address.ok())
    return PortError{address.error().number,
                     address.error().description + " (" + device.origin() + ")"};
  const auto now = std::chrono::steady_clock::now();
  if (held_ && held_->mapping == device.path && now < held_->until)
    return held_->error;
  held_.reset();
  // Running out of time in connecting or in applying the settings alike:
  // the server would keep the next attempt waiting just the same.
  Result<std::unique_ptr<LineDevice>> line =
      startLine(RemoteLine::open(address.value(), device.origin(), now + kRemoteDeadline));
  if (!line.ok() && line.error().number == ETIMEDOUT)
    held_ =
        HeldFailure{device.path, std::chrono::steady_clock::now() + kRemoteHoldOff, line.error()};
  return line;
}

void TermiosComm::closeDevice() {
  if (!device_)
    return;
  // Stop the loop watching the descriptor before it is closed.
  std::unique_ptr<LineDevice> line = std::move(device_);
  received_.finish();
  updateWatch();
  line.reset();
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
  updateWatch();
  return text;
}

Status TermiosComm::SetOutput(const std::string &text) {
  if (!device_)
    return notOpen();
  // Errors are left for onWritable, which the queued output brings about.
  device_->send(text);
  updateWatch();
  return Ok{};
}

Result<std::int16_t> TermiosComm::CommEvent() const { return commEvent_; }

IoWatch TermiosComm::watch() const {
  if (!device_)
    return IoWatch{};
  return IoWatch{device_->fd(), !received_.full(), device_->pendingOutput()};
}

void TermiosComm::onReadable() {
  if (!device_)
    return;
  std::vector<std::int16_t> events;
  const bool lost = !drain(events) || device_->check(events);
  if (lost)
    loseDevice(events);
  else
    updateWatch();
  raise(events);
}

bool TermiosComm::drain(std::vector<std::int16_t> &events) {
  std::size_t taken = 0;
  for (int reads = 0; !received_.full() && reads < kMaxReadsPerWake && taken < kMaxBytesPerWake;
       ++reads) {
    const LineRead r = device_->read(events);
    if (r.outcome == LineRead::Outcome::Lost)
      return false;
    if (r.outcome == LineRead::Outcome::Drained)
      break;
    received_.add(r.data, nullDiscard_);
    taken += r.taken;
  }
  return true;
}

void TermiosComm::onWritable() {
  if (!device_)
    return;
  std::vector<std::int16_t> events;
  if (device_->flush() != 0)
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
  // which is also how it would hear of a hang-up; so look here. A network
  // line may also hold what it read while waiting for a server's answer.
  bool lost = device_->hasBuffered() && !received_.full() && !drain(events);
  lost = lost || device_->check(events);
  if (lost)
    loseDevice(events);
  else
    updateWatch();
  raise(events);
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
