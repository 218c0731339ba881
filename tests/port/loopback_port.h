// A TCP port on the loopback address that nothing listens on when asked: the
// kernel picks it for a socket that is bound and closed again, so a server
// started next can take it and a client that connects to it is refused.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "port/unique_fd.h"

namespace tervane::port::test {

// 0 when no socket could be bound.
inline std::uint16_t unusedLoopbackPort() {
  UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      ::getsockname(s.get(), reinterpret_cast<sockaddr *>(&a), &len) != 0)
    return 0;
  return ntohs(a.sin_port);
}

} // namespace tervane::port::test
