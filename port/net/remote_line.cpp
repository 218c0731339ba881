/*
 * Connects to the address and wraps the socket in the line its kind asks for, both within one
 * deadline.
 */
#include "port/net/remote_line.h"

#include "port/net/net_connect.h"
#include "port/net/raw_tcp_line.h"
#include "port/net/rfc2217_line.h"

namespace tervane::port {

Result<std::unique_ptr<LineDevice>> openRemoteLine(const RemoteAddress &address,
                                                   const std::string &origin, Deadline deadline) {
  const std::string context = address.text + ", " + origin;
  Result<UniqueFd> connected = connectTo(address, deadline, context);
  if (!connected.ok())
    return connected.error();
  switch (address.kind) {
  case RemoteAddress::Kind::RawTcp:
    return std::unique_ptr<LineDevice>(
        std::make_unique<RawTcpLine>(std::move(connected.value()), context));
  case RemoteAddress::Kind::Rfc2217:
    break;
  }
  // Only this kind has work left after connecting: the Telnet negotiation, which gets what remains
  // of the deadline.
  return Rfc2217Line::open(std::move(connected.value()), context, deadline);
}

} // namespace tervane::port
