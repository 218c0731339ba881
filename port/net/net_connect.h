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
//
// The same steps come apart for a caller that must not wait at all (a retry
// in the background, net/server_return.h): HostLookup runs the lookup and
// hands its output over as it comes, beginConnect and finishConnect make the
// connection, and the caller's event loop says when each may go on.
#pragma once

#include <sys/socket.h>

#include <sys/types.h>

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

// A name being looked up: the lookup command (as for resolveHost) running as
// a child process in a process group of its own, its output read as it
// comes. Destroying it kills the group and reaps the child.
class HostLookup {
public:
  static Result<HostLookup> start(const std::string &host, const std::string &context,
                                  const std::vector<std::string> &lookup = {});
  HostLookup(HostLookup &&other) noexcept;
  HostLookup &operator=(HostLookup &&other) noexcept;
  HostLookup(const HostLookup &) = delete;
  HostLookup &operator=(const HostLookup &) = delete;
  ~HostLookup();

  // Readable while the lookup writes, and at the end of its output.
  int fd() const { return output_.get(); }
  // Reads what is there without waiting; true once the output has ended.
  bool readSome();
  // Once the output has ended: the child reaped (it has closed its output,
  // so it is ending; it is killed rather than waited for) and the
  // addresses it printed, port `port`; EHOSTUNREACH when there are none.
  Result<std::vector<Endpoint>> finish(std::uint16_t port);
  // The error for a lookup that did not end in time.
  PortError timedOut() const;

private:
  HostLookup(pid_t pid, UniqueFd output, std::string host, std::string context);
  void kill();

  pid_t pid_ = -1;
  UniqueFd output_;
  std::string host_;
  std::string context_;
  std::string text_;
};

// `host` as an address of its own (IPv4, IPv6), needing no lookup.
bool numericEndpoint(const std::string &host, std::uint16_t port, Endpoint &out);

// A non-blocking TCP socket connecting to `e`, and 0 when it is connected
// already, EINPROGRESS while the connection is being made (the socket
// becomes writable when that is over), or the error that ended it.
struct ConnectStart {
  UniqueFd fd;
  int error = 0;
};
ConnectStart beginConnect(const Endpoint &e);
// Once a socket whose connection was in progress is writable: 0 when it is
// connected (and set up for a serial line), or the error that ended it.
int finishConnect(int fd);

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
