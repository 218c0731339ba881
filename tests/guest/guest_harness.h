// What the tests inside the QEMU guest stand on: the host channel and an
// event loop for the component.
//
// The guest's console (/dev/ttyS0) is the channel to guest_run.py on the
// host, which plays the devices at the other end of the guest's serial ports
// (the 16550A's Telnet socket, the USB adapter's socket) and plugs and
// unplugs the adapter. A request is one line "@@ <verb> <args>" written to
// the console; the host answers with one line "@@> <answer>". Everything
// else on the console is the tests' own output.
//
// Loop runs the component as the window's event loop does: poll on the
// descriptor it asks to have watched, onReadable/onWritable when that is
// ready, onPeriodicCheck every 250 ms.
#pragma once

#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "port/serial_comm.h"

namespace tervane::guest {

class Host {
public:
  // Console input without echo and line editing, so answers are read as they
  // come and not written back.
  static void takeConsole() {
    termios t{};
    if (::tcgetattr(0, &t) == 0) {
      t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG);
      t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
      t.c_cc[VMIN] = 1;
      t.c_cc[VTIME] = 0;
      (void)::tcsetattr(0, TCSANOW, &t);
    }
  }

  // Sends a request and waits for its answer (the host gives up on its own
  // side, so this cannot hang past the suite's time limit).
  static std::string ask(const std::string &request) {
    std::printf("@@ %s\n", request.c_str());
    std::fflush(stdout);
    for (;;) {
      std::string line;
      char c = 0;
      ssize_t n = 0;
      while ((n = ::read(0, &c, 1)) == 1 && c != '\n')
        if (c != '\r')
          line += c;
      if (line.rfind("@@> ", 0) == 0)
        return line.substr(4);
      if (n != 1)
        return "console closed";
    }
  }
};

// CPU time this process has used, user and system.
inline double cpuSeconds() {
  rusage r{};
  ::getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

class Loop {
public:
  explicit Loop(port::SerialComm &comm) : comm_(comm) {}

  // Runs until `done` says so or `ms` have passed; returns `done`'s last word.
  bool run(
      int ms, const std::function<bool()> &done = [] { return false; }) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    auto nextCheck = Clock::now() + port::kPeriodicCheck;
    for (;;) {
      if (done())
        return true;
      const auto now = Clock::now();
      if (now >= end)
        return false;
      if (now >= nextCheck) {
        comm_.onPeriodicCheck();
        nextCheck = now + port::kPeriodicCheck;
      }
      const port::IoWatch w = comm_.watch();
      pollfd p{w.fd, static_cast<short>((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0)), 0};
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::min<Clock::time_point>(end, nextCheck) - now);
      const int n = ::poll(&p, w.fd >= 0 ? 1 : 0, static_cast<int>(wait.count()) + 1);
      if (n <= 0)
        continue;
      if (p.revents & (POLLIN | POLLHUP | POLLERR))
        comm_.onReadable();
      if ((p.revents & POLLOUT) && comm_.watch().fd >= 0)
        comm_.onWritable();
    }
  }

private:
  port::SerialComm &comm_;
};

} // namespace tervane::guest
