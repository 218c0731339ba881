// Runs a component as the window's event loop does, for the tests that talk
// to it over a real descriptor: wait for what it watches, hand readiness to
// onWritable and onReadable, run the periodic check when nothing happens,
// and take what it received.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <string>

#include "port/serial_comm.h"

namespace tervane::port::test {

// Until `done` holds; false when the component stops watching (the port
// closed) or `patienceMs` pass first. What it receives is added to `received`.
inline bool driveComponent(SerialComm &comm, std::string &received,
                           const std::function<bool()> &done, int patienceMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
  while (!done()) {
    const IoWatch w = comm.watch();
    if (w.fd < 0 || std::chrono::steady_clock::now() > end)
      return false;
    pollfd p{w.fd, static_cast<short>((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 50) == 0) {
      comm.onPeriodicCheck();
      continue;
    }
    if (p.revents & POLLOUT)
      comm.onWritable();
    if (comm.watch().fd >= 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)))
      comm.onReadable();
    if (comm.PortOpen().value())
      received += comm.Input().value();
  }
  return true;
}

} // namespace tervane::port::test
