// How soon a device that comes back is open again, in one run: the link
// logic and the component as the window drives them (without Qt's loop, whose
// dispatch adds little), COM1 mapped to a link to a pseudo-terminal. Each
// round opens the port, hangs the line up, makes a new pseudo-terminal and
// makes the link anew, socat's way (removed and made again) or udev's (a new
// one renamed over it), and times from the moment the link is there to the
// moment the port is open again: the wait waking, the link followed, the
// identity read, and Open Connection's whole procedure with every setting
// applied and read back. On a pseudo-terminal the node opens the moment the
// link leads to it, so this is also the time from "can be opened" to "open".
// Last, how long a click on Open Connection takes for a device that is not
// there: the four attempts, each failing and beginning the wait anew.
// Then a network port whose server goes away and comes back: COM2 mapped to
// ser2net (a pseudo-terminal behind it, which leaves DTR and RTS unanswered)
// killed and started again, and to the tests' RFC 2217 server (which answers
// everything) dropping the connection: the longest single call of the event
// loop while the server is tried, and the call that reopens the port (the
// link's whole Open Connection procedure on the connection that answered).
// Uses the tests' pseudo-terminal, ser2net and RFC 2217 server helpers;
// never part of CTest.
#include <poll.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/pty.h"
#include "link/controls.h"
#include "link/serial_link.h"
#include "port/comm_events.h"
#include "port/net/fake_rfc2217_server.h"
#include "port/net/ser2net.h"
#include "port/serial_comm.h"

using namespace tervane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 300;

// The window's lists with their defaults, and nowhere to show anything.
class Lists final : public link::Controls {
public:
  void addItem(link::List l, const std::string &item) override { items_[idx(l)].push_back(item); }
  void selectIndex(link::List l, int index) override { selected_[idx(l)] = index; }
  std::optional<int> selectedIndex(link::List l) const override { return selected_[idx(l)]; }
  std::optional<std::string> selectedText(link::List l) const override {
    const int i = selected_[idx(l)];
    const auto &items = items_[idx(l)];
    if (i < 0 || i >= static_cast<int>(items.size()))
      return std::nullopt;
    return items[static_cast<std::size_t>(i)];
  }
  void setSerialLabel(const std::string &) override {}
  void setSettingsLabel(const std::string &) override {}
  void setErrorLabel(const std::string &) override {}
  void setErrorColour(link::Colour) override {}
  void setSendEnabled(bool) override {}
  void setCommandEnabled(bool) override {}
  std::optional<std::string> commandText() const override { return std::string(); }
  void appendIncoming(std::string_view) override {}
  void markIncoming(const std::string &) override {}
  void amendLastMark(const std::string &) override {}
  // Only a break asks for one, and the benchmark sends none.
  void after(std::chrono::milliseconds, std::function<void()>) override {}

private:
  static std::size_t idx(link::List l) { return static_cast<std::size_t>(l); }
  std::vector<std::string> items_[16];
  int selected_[16] = {};
};

// Runs the component's wake-ups until `done`, as the window's loop does,
// timing every call: the one in which the port opened again goes to
// `reopen`, the others' longest to `slowest`.
template <class Done>
bool runTimed(port::SerialComm &comm, Done done, double &slowest, double &reopen) {
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    const port::IoWatch w = comm.watch();
    if (w.fd < 0 || Clock::now() > end)
      return false;
    pollfd p{w.fd, static_cast<short>((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0)), 0};
    const bool ready = ::poll(&p, 1, 250) > 0;
    const bool wasOpen = comm.PortOpen().value();
    const auto start = Clock::now();
    if (!ready && w.periodic)
      comm.onPeriodicCheck();
    if (ready && (p.revents & POLLOUT))
      comm.onWritable();
    if (ready && comm.watch().fd >= 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)))
      comm.onReadable();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!wasOpen && comm.PortOpen().value())
      reopen = ms;
    else
      slowest = std::max(slowest, ms);
  }
  return true;
}

// The same, untimed.
template <class Done> bool run(port::SerialComm &comm, Done done) {
  double slowest = 0;
  double reopen = 0;
  return runTimed(comm, done, slowest, reopen);
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

} // namespace

int main() {
  port::test::DeviceLink device;
  ::setenv("TERVANE_COM1", device.path().c_str(), 1);
  port::SerialComm comm;
  link::SerialState state;
  Lists lists;
  link::SerialLink serial(state, comm, lists);
  comm.OnComm = [&] { serial.OnComm(); };
  serial.Load();

  auto pty = std::make_unique<port::test::Pty>();
  if (!pty->ok() || !device.pointTo(pty->slavePath())) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return 1;
  }
  serial.OpenConnection();
  if (!comm.PortOpen().value()) {
    std::fprintf(stderr, "the first open failed: %s\n", state.strSerialLastError.c_str());
    return 1;
  }
  const auto isOpen = [&] { return comm.PortOpen().value(); };

  struct Way {
    const char *name;
    bool (port::test::DeviceLink::*make)(const std::string &);
    std::vector<double> ms;
  };
  Way ways[] = {{"removed and made again (socat)", &port::test::DeviceLink::pointTo, {}},
                {"renamed over (udev)", &port::test::DeviceLink::renameOver, {}}};
  for (int round = 0; round < kRounds; ++round) {
    Way &way = ways[round % 2];
    pty->closeMaster();
    if (!run(comm, [&] { return !isOpen(); })) {
      std::fprintf(stderr, "round %d: the loss was not noticed\n", round);
      return 1;
    }
    auto back = std::make_unique<port::test::Pty>();
    if (!back->ok() || !back->makeRaw() || !(device.*way.make)(back->slavePath())) {
      std::fprintf(stderr, "round %d: no new pseudo-terminal\n", round);
      return 1;
    }
    const auto there = Clock::now();
    if (!run(comm, isOpen)) {
      std::fprintf(stderr, "round %d: not open again: %s\n", round,
                   state.strSerialLastError.c_str());
      return 1;
    }
    way.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - there).count());
    pty = std::move(back);
  }

  // Open Connection on a device that is not there: four attempts, each of
  // which begins a wait and the next ends it, all within one click.
  std::vector<double> missing;
  device.remove();
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    serial.OpenConnection();
    missing.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (comm.watch().fd < 0) {
      std::fprintf(stderr, "an open of a missing device left nothing waiting\n");
      return 1;
    }
  }

  std::printf("Reopen after the link is there again, pseudo-terminal, %d rounds:\n", kRounds);
  const auto line = [](const char *name, const std::vector<double> &ms) {
    std::printf("  %-32s median %.2f ms, 90%% %.2f ms, 99%% %.2f ms, longest %.2f ms\n", name,
                percentile(ms, 0.5), percentile(ms, 0.9), percentile(ms, 0.99),
                percentile(ms, 1.0));
  };
  for (const Way &w : ways)
    line(w.name, w.ms);
  std::printf("Open Connection of a device not there (four attempts, the wait begun):\n");
  line("", missing);
  serial.CloseConnection();
  ::unsetenv("TERVANE_COM1");

  // A server that goes away and comes back.
  port::test::Pty behind;
  port::test::Ser2net ser2net(behind.slavePath());
  port::test::FakeRfc2217Server fake({});
  if (!behind.ok() || !ser2net.start()) {
    std::fprintf(stderr, "ser2net did not start\n%s", ser2net.log().c_str());
    return 1;
  }
  struct Server {
    const char *name;
    std::string url;
    std::function<bool()> restart;
    std::vector<double> reopen;
    double slowest = 0;
  };
  Server servers[] = {
      {"ser2net killed and started again",
       ser2net.url(),
       [&] {
         ser2net.stop(SIGKILL);
         return run(comm, [&] { return !isOpen(); }) && ser2net.start();
       },
       {},
       0},
      {"RFC 2217 server dropping the line",
       "rfc2217://127.0.0.1:" + std::to_string(fake.port()),
       [&] {
         fake.dropClient();
         return run(comm, [&] { return !isOpen(); });
       },
       {},
       0},
  };
  constexpr int kServerRounds = 20;
  for (Server &server : servers) {
    ::setenv("TERVANE_COM2", server.url.c_str(), 1);
    lists.selectIndex(link::List::Port, 1);
    serial.OpenConnection();
    if (!isOpen()) {
      std::fprintf(stderr, "%s: not opened: %s\n", server.name, state.strSerialLastError.c_str());
      return 1;
    }
    for (int round = 0; round < kServerRounds; ++round) {
      double reopen = -1;
      if (!server.restart() || !runTimed(comm, isOpen, server.slowest, reopen) || reopen < 0) {
        std::fprintf(stderr, "%s, round %d: not open again: %s\n", server.name, round,
                     state.strSerialLastError.c_str());
        return 1;
      }
      server.reopen.push_back(reopen);
    }
    serial.CloseConnection();
  }
  std::printf("A server back, %d rounds: the call that reopens the port (Open Connection's\n"
              "procedure on the connection that answered), and the longest other call:\n",
              kServerRounds);
  for (const Server &server : servers) {
    line(server.name, server.reopen);
    std::printf("  %-32s longest other call %.2f ms\n", "", server.slowest);
  }
  ::unsetenv("TERVANE_COM2");
  return 0;
}
