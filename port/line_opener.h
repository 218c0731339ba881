// Which line stands behind a port, opened with the whole configuration: the
// terminal device its path names (tty/tty_line.h) or, where TERVANE_COM<n>
// maps the port to rfc2217:// or tcp://, the serial port on a device server
// (net/remote_line.h).
//
// Opening a local port takes the device exclusively and applies the
// configuration, or fails and leaves the device as it was (tty/tty_device.h).
// Opening a network port, its settings included, takes at most
// kRemoteDeadline; when one ends by running out of time (a host or a server
// that does not answer, or leaves a setting unanswered), opens of the same
// address during kRemoteHoldOff fail at once with the same error, so that the
// repeated attempts of an Open Connection do not add up.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "port/device_path.h"
#include "port/line_device.h"
#include "port/line_settings.h"
#include "port/net/remote_address.h"
#include "port/port_error.h"

namespace tervane::port {

inline constexpr std::chrono::milliseconds kRemoteHoldOff{2000};

// What a line is started with.
struct LineStart {
  LineSettings settings;
  std::int32_t handshaking = kHandshakeNone;
  bool dtr = false;
  bool rts = false;
  // A local device keeps what waited in its driver (it came back and this is
  // what it said first) instead of starting with what comes from now on.
  bool keepWaitingInput = false;
};

// A port mapped to a network serial port: where, and the name of the mapping
// for error texts ("TERVANE_COM3").
struct RemotePort {
  RemoteAddress address;
  std::string origin;
};

class LineOpener {
public:
  // The line port number `port` stands for, opened and started; a failure
  // leaves nothing open.
  Result<std::unique_ptr<LineDevice>> open(std::int16_t port, const LineStart &start);

  // The terminal device on this machine that port `port` opens; nothing for
  // a port mapped to a network server.
  static std::optional<DevicePath> localDevice(std::int16_t port);
  // The network serial port that port `port` opens, when its mapping is a
  // well-formed one.
  static std::optional<RemotePort> remotePort(std::int16_t port);

  // A line opened elsewhere (a server that came back: net/server_return.h)
  // started as open() starts one; a failure closes it.
  static Result<std::unique_ptr<LineDevice>> start(std::unique_ptr<LineDevice> line,
                                                   const LineStart &start);

private:
  // The last network open that ran out of time, and until when it stands.
  struct HeldFailure {
    std::string mapping;
    std::chrono::steady_clock::time_point until;
    PortError error;
  };
  std::optional<HeldFailure> held_;
};

} // namespace tervane::port
