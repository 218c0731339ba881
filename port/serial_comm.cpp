#include "port/serial_comm.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "port/device_path.h"

namespace tervane::port {

namespace {

// What one wake-up reads at most, so that a line that never runs dry (a
// server flooding the connection, a device written flat out) still lets the
// event loop run: a few milliseconds of reading and decoding, however dense
// the Telnet commands in it.
constexpr int kMaxReadsPerWake = 64;
constexpr std::size_t kMaxBytesPerWake = std::size_t{512} << 10;

PortError notOpen() { return PortError{EBADF, "The port is not open"}; }

PortError onlyWhileClosed(const char *property) {
  return PortError{EBUSY, std::string(property) + " can only be changed while the port is closed"};
}

PortError outOfRange(const std::string &what) { return PortError{EINVAL, what}; }

PortError notSupported(const std::string &what) { return PortError{ENOTSUP, what}; }

} // namespace

SerialComm::SerialComm() = default;

// No callbacks from here: the owner is going away.
SerialComm::~SerialComm() = default;

Result<bool> SerialComm::PortOpen() const { return device_ != nullptr; }

Status SerialComm::SetPortOpen(bool open) {
  if (!open) {
    // Closing an open port discards what it received and nobody took, so a
    // closed port has nothing waiting. After a loss the port is closed
    // already, and the text received before it stays until taken.
    if (device_) {
      // A break left on would hold the line in it after the close.
      if (break_)
        (void)device_->setBreak(false);
      closeDevice();
      received_.clear();
      readTimes_.clear();
    }
    if (!reopening_)
      stopWaiting();
    return Ok{};
  }
  if (device_)
    return Ok{};
  // The user's open ends a wait; the program's own goes on until it opens.
  if (!reopening_)
    stopWaiting();
  return openLine();
}

Status SerialComm::openLine() {
  const std::optional<DevicePath> local = LineOpener::localDevice(port_);
  const std::optional<RemotePort> remote = local ? std::nullopt : LineOpener::remotePort(port_);
  const bool reopen = reopening_ && awaited_.waiting();
  const bool serverBack = reopening_ && returning_.waiting();
  if (reopen)
    if (Status s = awaited_.admits(); !s.ok())
      return s;
  Result<std::unique_ptr<LineDevice>> opened =
      serverBack ? openReturned()
                 : opener_.open(port_, LineStart{settings_, handshaking_, dtr_, rts_, reopen});
  if (!opened.ok()) {
    PortError e = opened.error();
    if (reopen)
      e.description +=
          awaited_.retryAfter(e.number) ? "; trying again" : "; opens again when it returns";
    else if (serverBack)
      e.description += "; trying again";
    else if (local && deviceMissing(e.number))
      startWaiting(*local, std::nullopt);
    else if (remote && serverMissing(e.number))
      startServerWait(*remote);
    return e;
  }
  std::unique_ptr<LineDevice> line = std::move(opened.value());

  // The program's reopen keeps what came before the loss and nobody took yet.
  if (!reopen && !serverBack) {
    received_.clear();
    readTimes_.clear();
  }
  received_.setCapacity(
      std::max(kMinReceiveCapacity, static_cast<std::size_t>(std::max<int>(inBufferSize_, 0))));
  local_ = local;
  remote_ = remote;
  // The device the program's reopen let in is the one opened: no need to
  // read it again.
  if (local)
    identity_ = reopen && awaited_.admitted() ? *awaited_.admitted() : identifyDevice(local->path);
  stopWaiting();
  device_ = std::move(line);
  updateWatch();
  return Ok{};
}

bool SerialComm::startWaiting(const DevicePath &device, std::optional<DeviceIdentity> expected) {
  stopWaiting();
  // Without a watch (the user's inotify watches used up) nothing waits: the
  // port opens again only when the user opens it.
  if (!awaited_.begin(device, std::move(expected)).ok())
    return false;
  updateWatch();
  return true;
}

Result<std::unique_ptr<LineDevice>> SerialComm::openReturned() {
  // Only the connection of a try that got through: the repeated attempts of
  // the same reopen fail at once, and the next pause tries again.
  std::unique_ptr<LineDevice> line = returning_.take(Clock::now() + kReturnStartDeadline);
  if (!line)
    return returning_.lastFailure();
  Result<std::unique_ptr<LineDevice>> started =
      LineOpener::start(std::move(line), LineStart{settings_, handshaking_, dtr_, rts_, true});
  if (!started.ok())
    returning_.retryLater(started.error());
  return started;
}

bool SerialComm::startServerWait(const RemotePort &remote) {
  stopWaiting();
  if (!returning_
           .begin(remote.address, remote.origin,
                  LineConfiguration{settings_, handshaking_, dtr_, rts_})
           .ok())
    return false;
  updateWatch();
  return true;
}

void SerialComm::stopWaiting() {
  if (!awaited_.waiting() && !returning_.waiting())
    return;
  awaited_.end();
  returning_.end();
  updateWatch();
}

void SerialComm::closeDevice() {
  if (!device_)
    return;
  // Stop the loop watching the descriptor before it is closed.
  std::unique_ptr<LineDevice> line = std::move(device_);
  break_ = false;
  received_.finish();
  updateWatch();
  line.reset();
}

Result<std::int16_t> SerialComm::CommPort() const { return port_; }

Status SerialComm::SetCommPort(std::int16_t port) {
  if (device_)
    return onlyWhileClosed("CommPort");
  if (port < 1 || port > kPortCount)
    return outOfRange("Port number " + std::to_string(port) + " does not exist; use 1 to " +
                      std::to_string(kPortCount));
  port_ = port;
  return Ok{};
}

Result<std::string> SerialComm::Settings() const { return formatLineSettings(settings_); }

Status SerialComm::SetSettings(const std::string &text) {
  Result<LineSettings> parsed = parseLineSettings(text);
  if (!parsed.ok())
    return parsed.error();
  if (Status s = applyLine(parsed.value(), handshaking_); !s.ok())
    return s;
  settings_ = parsed.value();
  return Ok{};
}

Status SerialComm::applyLine(const LineSettings &settings, std::int32_t handshaking) {
  if (!device_)
    return Ok{};
  return device_->configure(settings, handshaking);
}

Result<bool> SerialComm::DTREnable() const { return dtr_; }

Status SerialComm::SetDTREnable(bool enable) {
  if (device_)
    if (Status s = device_->setModemLine(ModemLine::Dtr, enable); !s.ok())
      return s;
  dtr_ = enable;
  return Ok{};
}

Result<bool> SerialComm::RTSEnable() const { return rts_; }

Status SerialComm::SetRTSEnable(bool enable) {
  if (device_)
    if (Status s = device_->setModemLine(ModemLine::Rts, enable); !s.ok())
      return s;
  rts_ = enable;
  return Ok{};
}

Result<bool> SerialComm::Break() const { return break_; }

Status SerialComm::SetBreak(bool on) {
  if (!device_)
    return notOpen();
  if (Status s = device_->setBreak(on); !s.ok())
    return s;
  break_ = on;
  return Ok{};
}

Result<bool> SerialComm::EOFEnable() const { return false; }

Status SerialComm::SetEOFEnable(bool enable) {
  if (enable)
    return notSupported("End-of-file character handling is not supported; EOFEnable can only be "
                        "false");
  return Ok{};
}

Result<std::int32_t> SerialComm::Handshaking() const { return handshaking_; }

Status SerialComm::SetHandshaking(std::int32_t mode) {
  if (Status s = checkHandshaking(mode); !s.ok())
    return s;
  if (Status s = applyLine(settings_, mode); !s.ok())
    return s;
  handshaking_ = mode;
  return Ok{};
}

Result<std::int16_t> SerialComm::InBufferSize() const { return inBufferSize_; }

Status SerialComm::SetInBufferSize(std::int16_t size) {
  if (device_)
    return onlyWhileClosed("InBufferSize");
  if (size <= 0)
    return outOfRange("InBufferSize must be at least 1, not " + std::to_string(size));
  inBufferSize_ = size;
  return Ok{};
}

Result<std::int16_t> SerialComm::OutBufferSize() const { return outBufferSize_; }

Status SerialComm::SetOutBufferSize(std::int16_t size) {
  if (device_)
    return onlyWhileClosed("OutBufferSize");
  if (size <= 0)
    return outOfRange("OutBufferSize must be at least 1, not " + std::to_string(size));
  outBufferSize_ = size;
  return Ok{};
}

Result<std::int16_t> SerialComm::InputLen() const { return inputLen_; }

Status SerialComm::SetInputLen(std::int16_t len) {
  if (len < 0)
    return outOfRange("InputLen must be 0 (everything) or more, not " + std::to_string(len));
  inputLen_ = len;
  return Ok{};
}

Result<std::int32_t> SerialComm::InputMode() const { return 0; }

Status SerialComm::SetInputMode(std::int32_t mode) {
  if (mode == 1)
    return notSupported("Binary input mode is not supported; InputMode can only be 0 (text)");
  if (mode != 0)
    return outOfRange("InputMode " + std::to_string(mode) + " does not exist; use 0 (text)");
  return Ok{};
}

Result<bool> SerialComm::NullDiscard() const { return nullDiscard_; }

Status SerialComm::SetNullDiscard(bool discard) {
  nullDiscard_ = discard;
  return Ok{};
}

Result<std::int16_t> SerialComm::RThreshold() const { return 0; }

Status SerialComm::SetRThreshold(std::int16_t threshold) {
  if (threshold != 0)
    return notSupported("Notification per received character is not supported; RThreshold can "
                        "only be 0");
  return Ok{};
}

Result<std::int16_t> SerialComm::SThreshold() const { return 0; }

Status SerialComm::SetSThreshold(std::int16_t threshold) {
  if (threshold != 0)
    return notSupported("Notification per sent character is not supported; SThreshold can only "
                        "be 0");
  return Ok{};
}

Result<std::int16_t> SerialComm::InBufferCount() const {
  constexpr std::size_t kMax = std::numeric_limits<std::int16_t>::max();
  return static_cast<std::int16_t>(std::min(received_.characters(), kMax));
}

Result<std::string> SerialComm::Input() {
  std::string text = received_.take(static_cast<std::size_t>(inputLen_));
  inputTimes_ = readTimes_.take(text.size(), received_.bytes());
  updateWatch();
  return text;
}

Status SerialComm::SetOutput(const std::string &text) {
  if (!device_)
    return notOpen();
  // Errors are left for onWritable, which the queued output brings about.
  device_->send(text);
  updateWatch();
  return Ok{};
}

Result<std::int16_t> SerialComm::CommEvent() const { return commEvent_; }

IoWatch SerialComm::watch() const {
  if (!device_)
    return awaited_.waiting() ? awaited_.ioWatch() : returning_.ioWatch();
  return IoWatch{device_->fd(), !received_.full(), device_->pendingOutput()};
}

void SerialComm::onReadable() {
  if (!device_) {
    if (awaited_.waiting())
      onWaitReadable();
    else if (returning_.waiting())
      onServerReadable();
    return;
  }
  std::vector<std::int16_t> events;
  const bool lost = !drain(events) || device_->check(events);
  if (lost)
    loseDevice(events);
  else
    updateWatch();
  raise(events);
}

bool SerialComm::drain(std::vector<std::int16_t> &events) {
  std::size_t taken = 0;
  for (int reads = 0; !received_.full() && reads < kMaxReadsPerWake && taken < kMaxBytesPerWake;
       ++reads) {
    const LineRead r = device_->read(events);
    if (r.outcome == LineRead::Outcome::Lost)
      return false;
    if (r.outcome == LineRead::Outcome::Drained)
      break;
    // One reading of the clock per read: each line's time is that of the
    // read that brought its first byte, not of the tick that takes it.
    readTimes_.note(received_.bytes(), wallClockMs());
    received_.add(r.data, nullDiscard_);
    taken += r.taken;
  }
  return true;
}

void SerialComm::onWritable() {
  if (!device_)
    return;
  std::vector<std::int16_t> events;
  if (device_->flush() != 0)
    loseDevice(events);
  else
    updateWatch();
  raise(events);
}

void SerialComm::onPeriodicCheck() {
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

void SerialComm::onWaitReadable() {
  if (!awaited_.onReadable())
    return;
  // The handler opens the port again from within the event; the wait may be
  // gone when it returns.
  reopening_ = true;
  raise({kEventDeviceReturned});
  reopening_ = false;
}

void SerialComm::onServerReadable() {
  if (!returning_.onReadable())
    return;
  reopening_ = true;
  raise({kEventDeviceReturned});
  reopening_ = false;
  // Nobody opened the port from the event: the connection is dropped and
  // the server tried again after the next pause.
  if (!device_)
    returning_.retryLater();
}

void SerialComm::loseDevice(std::vector<std::int16_t> &events) {
  closeDevice();
  // A pseudo-terminal named by its own path never comes back: the next one
  // with its number is another program's.
  const bool waits = local_ ? !(identity_.pseudoTerminal && identity_.link.empty()) &&
                                  startWaiting(*local_, identity_)
                            : remote_ && startServerWait(*remote_);
  events.push_back(waits ? kEventDeviceLost : kEventDeviceGone);
}

void SerialComm::updateWatch() {
  const IoWatch now = watch();
  if (now == announced_)
    return;
  announced_ = now;
  if (watchChanged)
    watchChanged();
}

void SerialComm::raise(const std::vector<std::int16_t> &events) {
  for (const std::int16_t event : events) {
    commEvent_ = event;
    if (OnComm)
      OnComm();
  }
}

} // namespace tervane::port
