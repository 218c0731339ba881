// Waiting for the terminal device behind a port to come back: after it went
// away while open (a board that reset, an adapter pulled, a `socat ... link=`
// killed), or after an open that found nothing there (the board not plugged
// in yet).
//
// The wait costs nothing while nothing happens: a DeviceWatch on the path
// (device_watch.h) wakes the event loop when the node, or a link on the way to
// it, changes, or when a retry pause runs out. The device is the one to open
// when it is the one that was open (device_identity.h: the same USB device,
// or for anything off USB the same path); after an open that found nothing,
// whatever comes is the one asked for. Except a pseudo-terminal that no link
// made since leads to: its number went to the next one made, most often a
// terminal window's, which must not be taken over (set raw, its keys read).
#pragma once

#include <optional>
#include <string>

#include "port/device_path.h"
#include "port/event_source.h"
#include "port/port_error.h"
#include "port/tty/device_identity.h"
#include "port/tty/device_watch.h"
#include "port/tty/tty_sysfs.h"

namespace tervane::port {

// Whether an open that failed with `err` found no device there (no such
// file, no such device or address): one to wait for.
bool deviceMissing(int err);

class DeviceReturn {
public:
  explicit DeviceReturn(std::string sysfs = kSysfsRoot) : sysfs_(std::move(sysfs)) {}

  // Starts waiting for `device`, ending a wait before; `expected` is the
  // device that was open there, nothing to take whatever comes. Fails as
  // DeviceWatch::start does, and then nothing waits. The first wait makes
  // the watch's descriptors and the later ones reuse them (DeviceWatch::
  // restart says why). When the path leads to something already, the first
  // retry pause is armed, so the loop is woken to try it.
  Status begin(const DevicePath &device, std::optional<DeviceIdentity> expected);
  // Ends the wait.
  void end();
  bool waiting() const { return waiting_; }

  const DevicePath &device() const { return device_; }
  // What the loop is to watch while waiting; nothing otherwise.
  IoWatch ioWatch() const { return waiting_ ? watch_->ioWatch() : IoWatch{}; }

  // Takes what woke the loop (DeviceWatch::onReadable); true when an open is
  // worth trying now: not for a pseudo-terminal that no new link leads to.
  bool onReadable();

  // Whether what is at the path now may be opened: the device expected, or
  // anything when none is (or nothing, which the open then reports). Else
  // the error that says what is there instead; the wait goes on for the one
  // that was open.
  // What is behind the path is read once a wake-up: the read made when
  // the wake-up was taken serves the first call after it (in the guest each
  // read of sysfs costs milliseconds, and the reopen is meant to be quick).
  Status admits();

  // What the last admits() found at the path, for the component to keep as
  // the device it opened; empty when it found nothing to compare.
  const std::optional<DeviceIdentity> &admitted() const { return admitted_; }

  // After an open that failed with `err`: when the node is there but does
  // not open yet (udev still setting its owner and mode, the driver still
  // binding, another program probing it), arms the next retry pause and says
  // true. One pause per wake-up, however many attempts fail in it.
  bool retryAfter(int err);

private:
  // A pseudo-terminal that no link made since the device was taken leads to.
  bool stray(const DeviceIdentity &now) const;

  std::string sysfs_;
  std::optional<DeviceWatch> watch_; // made by the first wait
  bool waiting_ = false;
  DevicePath device_;
  // The device expected, or what the path led to when the wait began.
  DeviceIdentity before_;
  std::optional<DeviceIdentity> seen_;     // read by onReadable, not used yet
  std::optional<DeviceIdentity> admitted_; // read by the last admits()
  bool anyDevice_ = false;                 // no device expected: whatever comes
  bool armed_ = false;                     // a retry pause is armed since the last wake-up
};

} // namespace tervane::port
