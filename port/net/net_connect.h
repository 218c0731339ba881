// Reaching a network serial port: the server's addresses, then a TCP
// connection to the first that takes it, all within a deadline so that the
// event loop is never held up for longer than that.
//
// A numeric host (IPv4, IPv6) needs no lookup. A name is looked up by
// `getent ahosts NAME` (the system's getent, by its path, not through PATH),
// a child process in a process group of its own that is killed, group and
// all, when the deadline passes: getaddrinfo itself may wait for DNS for
// much longer, and cannot be stopped, and the program runs no threads.
// Connecting is non-blocking, with the wait bounded by the same deadline.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "port/deadline.h"
#include "port/net/remote_address.h"
#include "port/port_error.h"
#include "port/unique_fd.h"

namespace tervane::port {

struct Endpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// The addresses of `host`, port `port`, in the order to try them. `lookup` is
// the command that prints a name's addresses as `getent ahosts` does (the
// name is appended to it), its program by path; empty, it is getent.
// Errors: EHOSTUNREACH for a name that does not resolve, ETIMEDOUT when the
// lookup does not finish in time; `context` ends the error text.
Result<std::vector<Endpoint>> resolveHost(const std::string &host, std::uint16_t port,
                                          Deadline deadline, const std::string &context,
                                          const std::vector<std::string> &lookup = {});

// A connected, non-blocking TCP socket to the address. The error of the last
// address tried is the one returned, its text ending in `context`.
Result<UniqueFd> connectTo(const RemoteAddress &address, Deadline deadline,
                           const std::string &context);

} // namespace tervane::port
