/*
 * Chooses between a terminal device and a network server by the form of the mapped path, and
 * brings either to a configured line through one helper. open() keeps a network attempt that ended
 * in ETIMEDOUT in held_ and looks there before it connects again. The other methods are static and
 * share no state with it.
 */
#include "port/line_opener.h"

#include <cerrno>
#include <utility>

#include "port/device_path.h"
#include "port/net/remote_address.h"
#include "port/net/remote_line.h"
#include "port/tty/tty_line.h"

namespace tervane::port {

namespace {

Result<std::unique_ptr<LineDevice>> started(Result<std::unique_ptr<LineDevice>> opened,
                                            const LineStart &start) {
  if (!opened.ok())
    return opened.error();
  // A failure lets the line go out of scope, which closes it (and restores a
  // local device's own configuration).
  std::unique_ptr<LineDevice> line = std::move(opened.value());
  if (Status s = line->start(start.settings, start.handshaking, start.dtr, start.rts); !s.ok())
    return s.error();
  return line;
}

} // namespace

Result<std::unique_ptr<LineDevice>> LineOpener::open(std::int16_t port, const LineStart &start) {
  const DevicePath device = devicePathFor(port);
  if (!isRemoteMapping(device.path))
    return started(
        TtyLine::open(device, start.keepWaitingInput ? WaitingInput::Keep : WaitingInput::Discard),
        start);
  Result<RemoteAddress> address = parseRemoteAddress(device.path);
  if (!address.ok())
    return withContext(address.error(), device.origin());
  const auto now = std::chrono::steady_clock::now();
  // The mapping's text is compared, not the port, so two ports mapped to the same text share a
  // held failure. One held at 10 s answers until 12 s; an open at 12 s connects again.
  if (held_ && held_->mapping == device.path && now < held_->until)
    return held_->error;
  // There is one slot: trying a second address forgets the first.
  held_.reset();
  // Running out of time in connecting or in applying the settings alike:
  // the server would keep the next attempt waiting just the same.
  Result<std::unique_ptr<LineDevice>> line =
      started(openRemoteLine(address.value(), device.origin(), now + kRemoteDeadline), start);
  // The hold counts from a fresh clock reading, as `now` dates from before the attempt. Other
  // errors are not held, so the next open tries again at once.
  if (!line.ok() && line.error().number == ETIMEDOUT)
    held_ =
        HeldFailure{device.path, std::chrono::steady_clock::now() + kRemoteHoldOff, line.error()};
  return line;
}

std::optional<RemotePort> LineOpener::remotePort(std::int16_t port) {
  const DevicePath device = devicePathFor(port);
  if (!isRemoteMapping(device.path))
    return std::nullopt;
  Result<RemoteAddress> address = parseRemoteAddress(device.path);
  // A malformed mapping gives nothing here; open() is where its error is reported.
  if (!address.ok())
    return std::nullopt;
  return RemotePort{address.value(), device.origin()};
}

Result<std::unique_ptr<LineDevice>> LineOpener::start(std::unique_ptr<LineDevice> line,
                                                      const LineStart &start) {
  return started(std::move(line), start);
}

std::optional<DevicePath> LineOpener::localDevice(std::int16_t port) {
  DevicePath device = devicePathFor(port);
  if (isRemoteMapping(device.path))
    return std::nullopt;
  return device;
}

} // namespace tervane::port
