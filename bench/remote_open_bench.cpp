// How long the component takes with a remote port, in one run: an open
// against a real ser2net on loopback (a pseudo-terminal behind it), the four
// attempts of one Open Connection against a listener that never answers and
// against nothing listening, and the rate at which text written on the
// pseudo-terminal reaches the component through ser2net. Uses the tests'
// ser2net and fake-server helpers; never part of CTest.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fakes/pty.h"
#include "port/fake_rfc2217_server.h"
#include "port/ser2net.h"
#include "port/termios_comm.h"

using namespace tervane::port;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The four attempts of one Open Connection, as the link makes them: each
// closes the port first and then opens it.
double openConnectionMs(TermiosComm &comm) {
  const auto start = Clock::now();
  for (int attempt = 0; attempt < 4; ++attempt) {
    (void)comm.SetPortOpen(false);
    if (comm.SetPortOpen(true).ok())
      break;
  }
  return msSince(start);
}

} // namespace

int main() {
  test::Pty pty;
  test::Ser2net server(pty.slavePath());
  if (!pty.ok() || !server.start()) {
    std::fprintf(stderr, "ser2net did not start\n%s", server.log().c_str());
    return 1;
  }
  ::setenv("TERVANE_COM1", server.url().c_str(), 1);
  TermiosComm comm;
  (void)comm.SetCommPort(1);

  std::vector<double> opens;
  for (int i = 0; i < 20; ++i) {
    const auto start = Clock::now();
    if (!comm.SetPortOpen(true).ok()) {
      std::fprintf(stderr, "open %d failed\n", i);
      return 1;
    }
    opens.push_back(msSince(start));
    (void)comm.SetPortOpen(false);
  }
  std::sort(opens.begin(), opens.end());

  // Text from the device through ser2net into the receive buffer.
  const std::size_t total = std::size_t{16} << 20;
  (void)comm.SetSettings("256000,N,8,1");
  if (!comm.SetPortOpen(true).ok())
    return 1;
  const std::string block(std::size_t{64} << 10, 'x');
  std::size_t written = 0, received = 0;
  const auto start = Clock::now();
  while (received < total) {
    if (written < total)
      written += pty.writeSome(std::string_view(block).substr(0, total - written));
    pollfd p{comm.watch().fd, POLLIN, 0};
    if (::poll(&p, 1, 10) > 0)
      comm.onReadable();
    received += comm.Input().value().size();
  }
  const double rate = static_cast<double>(total) / (1 << 20) / (msSince(start) / 1000);
  (void)comm.SetPortOpen(false);

  test::FakeRfc2217Server silent({.negotiate = false});
  ::setenv("TERVANE_COM1", silent.url().c_str(), 1);
  const double silentMs = openConnectionMs(comm);
  server.stop();
  ::setenv("TERVANE_COM1", server.url().c_str(), 1);
  const double refusedMs = openConnectionMs(comm);

  std::printf("| figure | measured |\n|---|---|\n");
  std::printf("| open against ser2net on loopback, median of 20 | %.0f ms |\n", opens[10]);
  std::printf("| same, slowest of 20 | %.0f ms |\n", opens.back());
  std::printf("| Open Connection, listener that never answers (4 attempts) | %.0f ms |\n",
              silentMs);
  std::printf("| Open Connection, nothing listening (4 attempts) | %.1f ms |\n", refusedMs);
  std::printf("| text from the device through ser2net into the component | %.1f MB/s |\n", rate);
  return 0;
}
