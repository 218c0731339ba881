/*
 * Turns the text of a mapping into a kind of line, a host and a port, or into an EINVAL error that
 * quotes the mapping and says what is wrong. A table of prefixes drives it: one search finds the
 * row a mapping starts with, and parsing goes on from the end of that prefix. The first check that
 * fails is the one reported. No name is looked up here.
 */
#include "port/net/remote_address.h"

#include <arpa/inet.h>

#include <cerrno>

namespace tervane::port {

namespace {

constexpr RemoteScheme kSchemes[] = {
    {"rfc2217://", RemoteAddress::Kind::Rfc2217, "serial port on a network server (RFC 2217)"},
    {"tcp://", RemoteAddress::Kind::RawTcp, "network server in raw TCP mode"},
};

// "rfc2217://HOST:PORT or tcp://HOST:PORT"
std::string schemeForms() {
  std::string text;
  for (const RemoteScheme &s : kSchemes)
    text += (text.empty() ? "" : " or ") + std::string(s.prefix) + "HOST:PORT";
  return text;
}

PortError malformed(std::string_view mapping, const std::string &why) {
  return PortError{EINVAL,
                   withContext(std::string(mapping) + " is not a network port address: " + why,
                               "use " + schemeForms())};
}

const RemoteScheme *schemeOf(std::string_view mapping) {
  for (const RemoteScheme &s : kSchemes)
    if (mapping.starts_with(s.prefix))
      return &s;
  return nullptr;
}

// Compared by ASCII ranges, so the locale has no say and a UTF-8 name is refused at its first
// non-ASCII byte.
bool nameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

} // namespace

const RemoteScheme &remoteScheme(RemoteAddress::Kind kind) {
  for (const RemoteScheme &s : kSchemes)
    if (s.kind == kind)
      return s;
  return kSchemes[0]; // every kind has its row
}

bool isRemoteMapping(std::string_view mapping) { return schemeOf(mapping) != nullptr; }

Result<RemoteAddress> parseRemoteAddress(std::string_view mapping) {
  RemoteAddress address;
  address.text = std::string(mapping);
  const RemoteScheme *scheme = schemeOf(mapping);
  if (scheme == nullptr)
    return malformed(mapping, "unknown scheme");
  address.kind = scheme->kind;
  std::string_view rest = mapping.substr(scheme->prefix.size());

  std::string_view host;
  std::string_view port;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos)
      return malformed(mapping, "the IPv6 address has no closing bracket");
    // In [::1] the closing bracket is at 4, so the host is the 3 characters from position 1.
    host = rest.substr(1, close - 1);
    // Only an address: anything else in brackets would go to the lookup as
    // a name.
    in6_addr parsed{};
    if (::inet_pton(AF_INET6, std::string(host).c_str(), &parsed) != 1)
      return malformed(mapping, "the brackets do not hold an IPv6 address");
    rest.remove_prefix(close + 1);
    if (!rest.starts_with(':'))
      return malformed(mapping, "no port after the address");
    port = rest.substr(1);
  } else {
    // The last colon ends the host. An IPv6 address without brackets is split there too, ::1:4001
    // into ::1 and 4001, and then refused because a colon is no name character.
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos)
      return malformed(mapping, "no port");
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.empty())
      return malformed(mapping, "no host");
    // Nor could a name start with a dash; it would read as an option to the
    // lookup command.
    if (host.front() == '-' || host.front() == '.')
      return malformed(mapping, "the host name cannot start with " + std::string(1, host.front()));
    for (const char c : host)
      if (!nameCharacter(c))
        return malformed(mapping, "the host name has a character it cannot have");
  }
  // Five digits at most keep the value to 99999, so the sum below cannot overflow. A sign or a
  // space is refused here; 00080 passes as 80.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != port.npos)
    return malformed(mapping, "the port is not a number");
  unsigned long value = 0;
  for (const char c : port)
    value = value * 10 + static_cast<unsigned long>(c - '0');
  // Checked before the narrowing to 16 bits, which would turn 65537 into 1.
  if (value < 1 || value > 65535)
    return malformed(mapping, "the port is not between 1 and 65535");
  address.host = std::string(host);
  address.port = static_cast<std::uint16_t>(value);
  return address;
}

} // namespace tervane::port
