// How long the component takes with a remote port, in one run: an open
// against a real ser2net on loopback (a pseudo-terminal behind it), the four
// attempts of one Open Connection against a listener that never answers,
// against nothing listening, against a server that floods the negotiation
// and against one that leaves a setting unanswered, and the rate at which
// text written on the pseudo-terminal reaches the component through ser2net.
// Then floods, as fast as loopback carries them, of raw TCP, of RFC 2217
// text with Telnet commands everywhere, and of a local pseudo-terminal for
// comparison: the rate taken and how long one wake-up of the component
// (onReadable) takes at most, which is how long the window can be kept from
// answering. Uses the tests' ser2net and fake-server helpers; never part of
// CTest.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fakes/pty.h"
#include "port/deadline.h"
#include "port/net/fake_rfc2217_server.h"
#include "port/net/ser2net.h"
#include "port/net/telnet_codec.h"
#include "port/receive_buffer.h"
#include "port/serial_comm.h"

using namespace tervane::port;

namespace {

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The four attempts of one Open Connection, as the link makes them: each
// closes the port first and then opens it.
double openConnectionMs(SerialComm &comm) {
  const auto start = Clock::now();
  for (int attempt = 0; attempt < 4; ++attempt) {
    (void)comm.SetPortOpen(false);
    if (comm.SetPortOpen(true).ok())
      break;
  }
  return msSince(start);
}

struct Flood {
  double mbPerSecond = 0; // of text into the component
  double meanWakeMs = 0;
  double longestWakeMs = 0;
};

// Wakes the component up whenever its descriptor is readable, as the
// window's loop does, for `seconds`, taking what it received after each
// wake-up; `feed` keeps the other end writing (for a pseudo-terminal).
Flood takeFlood(SerialComm &comm, double seconds, const std::function<void()> &feed = {}) {
  Flood f;
  std::size_t received = 0;
  std::size_t wakeUps = 0;
  double wakeMs = 0;
  const auto start = Clock::now();
  while (msSince(start) < seconds * 1000) {
    if (feed)
      feed();
    pollfd p{comm.watch().fd, POLLIN, 0};
    if (p.fd < 0 || ::poll(&p, 1, 10) <= 0)
      continue;
    const auto wake = Clock::now();
    comm.onReadable();
    const double ms = msSince(wake);
    wakeMs += ms;
    f.longestWakeMs = std::max(f.longestWakeMs, ms);
    ++wakeUps;
    received += comm.Input().value().size();
  }
  f.mbPerSecond = static_cast<double>(received) / (1 << 20) / (msSince(start) / 1000);
  f.meanWakeMs = wakeUps ? wakeMs / static_cast<double>(wakeUps) : 0;
  return f;
}

// 64 KiB of lines of text.
std::string textBlock() {
  std::string block;
  for (int i = 0; block.size() < (std::size_t{64} << 10); ++i)
    block += "reading " + std::to_string(i) + ": 23.5 C, 1013 hPa, ok\r\n";
  return block;
}

// The same text with Telnet commands everywhere: every fourth byte is
// followed by a doubled 0xFF, a NOP or a modem-state notification.
std::string telnetBlock() {
  using namespace telnet;
  const std::string text = textBlock();
  const std::string commands[] = {std::string("\xff\xff", 2), std::string("\xff\xf1", 2),
                                  subnegotiation(kOptionComPort, "\x6b\x30")};
  std::string block;
  for (std::size_t i = 0; i < text.size(); ++i) {
    block.push_back(text[i]);
    if (i % 4 == 3)
      block += commands[(i / 4) % 3];
  }
  return block;
}

// 64 KiB of subnegotiations of an option nobody asked for.
std::string subnegotiationBlock() {
  std::string block;
  while (block.size() < (std::size_t{64} << 10))
    block += telnet::subnegotiation(telnet::kOptionComPort, "\x6b\x30");
  return block;
}

// Bytes on the wire for each byte of text the component is given.
double wirePerText(const std::string &block) {
  telnet::TelnetDecoder decoder;
  decoder.setPeerBinary(true);
  std::string data;
  std::vector<telnet::Command> commands;
  decoder.feed(block, data, commands);
  ReceiveBuffer text(std::size_t{1} << 30);
  text.add(data, true);
  return static_cast<double>(block.size()) / static_cast<double>(text.take(0).size());
}

void printFlood(const char *what, const Flood &f, double wireRatio = 1) {
  std::printf("| %s: rate | %.0f MB/s |\n", what, f.mbPerSecond * wireRatio);
  std::printf("| %s: one wake-up, mean / longest | %.2f / %.1f ms |\n", what, f.meanWakeMs,
              f.longestWakeMs);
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
  SerialComm comm;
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

  // A server that floods subnegotiations instead of answering the
  // negotiation, and one that negotiates but never answers the settings.
  test::FakeRfc2217Server flooding({.greeting = ""});
  flooding.flood(subnegotiationBlock(), std::chrono::seconds(10));
  ::setenv("TERVANE_COM1", flooding.url().c_str(), 1);
  const double floodedMs = openConnectionMs(comm);
  flooding.flood("");
  test::FakeRfc2217Server unanswered(
      {.answer = [](std::uint8_t, const std::string &) -> std::optional<std::string> {
        return std::nullopt;
      }});
  ::setenv("TERVANE_COM1", unanswered.url().c_str(), 1);
  const double unansweredMs = openConnectionMs(comm);
  (void)comm.SetPortOpen(false);

  // Floods after the open.
  test::FakeRfc2217Server raw({.negotiate = false});
  ::setenv("TERVANE_COM1", raw.url("tcp").c_str(), 1);
  if (!comm.SetPortOpen(true).ok())
    return 1;
  raw.flood(textBlock(), std::chrono::seconds(30));
  const Flood rawFlood = takeFlood(comm, 3);
  (void)comm.SetPortOpen(false);

  test::FakeRfc2217Server telnetServer({});
  ::setenv("TERVANE_COM1", telnetServer.url().c_str(), 1);
  if (!comm.SetPortOpen(true).ok())
    return 1;
  const std::string commanded = telnetBlock();
  telnetServer.flood(commanded, std::chrono::seconds(30));
  const Flood telnetFlood = takeFlood(comm, 3);
  (void)comm.SetPortOpen(false);

  test::Pty local;
  ::setenv("TERVANE_COM1", local.slavePath().c_str(), 1);
  if (!comm.SetPortOpen(true).ok())
    return 1;
  const std::string lines = textBlock();
  const Flood ptyFlood = takeFlood(comm, 3, [&] { (void)local.writeSome(lines); });
  (void)comm.SetPortOpen(false);

  std::printf("| figure | measured |\n|---|---|\n");
  std::printf("| open against ser2net on loopback, median of 20 | %.0f ms |\n", opens[10]);
  std::printf("| same, slowest of 20 | %.0f ms |\n", opens.back());
  std::printf("| Open Connection, listener that never answers (4 attempts) | %.0f ms |\n",
              silentMs);
  std::printf("| Open Connection, nothing listening (4 attempts) | %.1f ms |\n", refusedMs);
  std::printf("| Open Connection, server flooding the negotiation (4 attempts) | %.0f ms |\n",
              floodedMs);
  std::printf("| Open Connection, settings left unanswered (4 attempts) | %.0f ms |\n",
              unansweredMs);
  std::printf("| text from the device through ser2net into the component | %.1f MB/s |\n", rate);
  printFlood("raw TCP flood", rawFlood);
  printFlood("RFC 2217 flood, Telnet commands everywhere (wire bytes)", telnetFlood,
             wirePerText(commanded));
  printFlood("local pseudo-terminal written flat out", ptyFlood);
  return 0;
}
