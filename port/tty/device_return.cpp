#include "port/tty/device_return.h"

#include <cerrno>
#include <utility>

namespace tervane::port {

namespace {

// A node that is there and fails to open with one of these may open soon:
// no permission yet (udev sets the owner and mode after the kernel makes the
// node), busy (a modem manager probing a new device for a few seconds), an
// I/O error, no device or address behind the node yet (the driver still
// binding), or a path that changed while it was opened. Anything else (not a
// terminal, settings the driver refuses) would fail the same way again.
bool mayOpenSoon(int err) {
  switch (err) {
  case EACCES:
  case EPERM:
  case EBUSY:
  case EIO:
  case ENODEV:
  case ENXIO:
  case ENOENT:
  case EAGAIN:
    return true;
  default:
    return false;
  }
}

} // namespace

bool deviceMissing(int err) { return err == ENOENT || err == ENODEV || err == ENXIO; }

Status DeviceReturn::begin(const DevicePath &device, std::optional<DeviceIdentity> expected) {
  end();
  if (!watch_) {
    Result<DeviceWatch> made = DeviceWatch::start(device.path);
    if (!made.ok())
      return made.error();
    watch_.emplace(std::move(made.value()));
  } else if (Status s = watch_->restart(device.path); !s.ok()) {
    watch_->stop();
    return s;
  }
  waiting_ = true;
  device_ = device;
  anyDevice_ = !expected;
  before_ = expected ? std::move(*expected) : identifyDevice(device.path, sysfs_);
  // The node may be back (or still there, going) before the watch began.
  armed_ = false;
  if (watch_->present()) {
    watch_->retryLater();
    armed_ = true;
  }
  return Ok{};
}

void DeviceReturn::end() {
  if (!waiting_)
    return;
  waiting_ = false;
  seen_.reset();
  watch_->stop();
}

bool DeviceReturn::onReadable() {
  if (!waiting_)
    return false;
  armed_ = false;
  // Another program's pseudo-terminal with the lost one's number is no news:
  // the wait goes on without a word.
  seen_.reset();
  if (!watch_->onReadable())
    return false;
  DeviceIdentity now = identifyDevice(device_.path, sysfs_);
  if (stray(now))
    return false;
  seen_ = std::move(now);
  return true;
}

bool DeviceReturn::stray(const DeviceIdentity &now) const {
  // The watch sees a link made again at once, which its times may not tell.
  return now.pseudoTerminal && !linkMadeAnew(before_, now) &&
         !(!now.link.empty() && watch_->pathMadeSince());
}

Status DeviceReturn::admits() {
  admitted_.reset();
  std::optional<DeviceIdentity> seen = std::exchange(seen_, std::nullopt);
  if (!waiting_ || !watch_->present())
    return Ok{};
  const DeviceIdentity now = seen ? std::move(*seen) : identifyDevice(device_.path, sysfs_);
  admitted_ = now;
  const bool throughLink = !now.link.empty();
  if (stray(now))
    return PortError{ENODEV, "Not opened, " + device_.path + (throughLink ? " leads to" : " is") +
                                 " a pseudo-terminal that may be another program's (" +
                                 device_.origin() + ")" +
                                 (throughLink ? "; waiting for the link to be made again"
                                              : "; Open Connection opens it")};
  if (anyDevice_ || sameDevice(before_, now))
    return Ok{};
  return PortError{ENODEV, "Not opened, " + anotherDeviceText(now) + " (" + device_.origin() +
                               "); waiting for the device that was open"};
}

bool DeviceReturn::retryAfter(int err) {
  if (armed_)
    return true;
  if (!waiting_ || !mayOpenSoon(err) || !watch_->present())
    return false;
  watch_->retryLater();
  armed_ = true;
  return true;
}

} // namespace tervane::port
