// A serial port on a device server across the network as the line behind a
// port, of the kind its scheme names (remote_address.h): rfc2217:// opens an
// Rfc2217Line (Telnet with the COM-PORT-OPTION, which carries the settings),
// tcp:// a RawTcpLine (bytes only). Both reach the server within a deadline
// (net_connect.h) and use the connection through a SocketTransport.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "port/deadline.h"
#include "port/line_device.h"
#include "port/net/remote_address.h"
#include "port/port_error.h"

namespace tervane::port {

// How long opening (looking up, connecting, negotiating, configuring) and
// each later change of the settings may take.
inline constexpr std::chrono::milliseconds kRemoteDeadline{1000};

// `origin` names the port in error texts ("TERVANE_COM3"). The deadline
// covers the open and the start() that follows it.
Result<std::unique_ptr<LineDevice>> openRemoteLine(const RemoteAddress &address,
                                                   const std::string &origin, Deadline deadline);

} // namespace tervane::port
