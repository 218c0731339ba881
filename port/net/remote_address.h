// Where a port mapped to a network serial port lives: TERVANE_COM<n> set to
// rfc2217://HOST:PORT (a Telnet server with the COM-PORT-OPTION, RFC 2217,
// which also carries the line settings) or tcp://HOST:PORT (a server in raw
// mode, which passes bytes only). HOST is a name, an IPv4 address or an IPv6
// address in brackets; PORT is 1 to 65535. Nothing else is accepted: no user
// name, no path, no query.
//
// The schemes are one table (in remote_address.cpp): what a mapping starts with, the
// kind of line it opens and how the Port list's tooltip names it. Parsing,
// the error texts and the tooltip all read it, so another scheme is one row
// there (and, for opening it, a line of its kind in remote_line.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "port/port_error.h"

namespace tervane::port {

struct RemoteAddress {
  enum class Kind { Rfc2217, RawTcp };
  Kind kind = Kind::Rfc2217;
  std::string host; // without the brackets of an IPv6 address
  std::uint16_t port = 0;
  std::string text; // as written in the mapping, for error texts

  friend bool operator==(const RemoteAddress &, const RemoteAddress &) = default;
};

struct RemoteScheme {
  std::string_view prefix; // "rfc2217://"
  RemoteAddress::Kind kind;
  std::string_view description; // for the tooltip, after the path
};

// The row of a kind of address.
const RemoteScheme &remoteScheme(RemoteAddress::Kind kind);

// Whether a mapping names a network port at all (it starts with one of the
// schemes), so that a malformed one is reported as such rather than as a
// missing device.
bool isRemoteMapping(std::string_view mapping);

// Parses a mapping that isRemoteMapping accepts; EINVAL says what is wrong.
Result<RemoteAddress> parseRemoteAddress(std::string_view mapping);

} // namespace tervane::port
