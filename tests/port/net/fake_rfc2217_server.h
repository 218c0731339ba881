// A small RFC 2217 server on loopback for the tests, for what ser2net cannot
// be made to do on a pseudo-terminal: notify line states, refuse or alter
// settings, answer byte by byte, flood the connection, stay silent.
//
// It runs on a thread of its own (tests only) and serves one client at a
// time. It decodes what the client sends with the program's Telnet decoder,
// keeps the data bytes and the COM-PORT-OPTION requests, answers each SET
// request through `answer` (the value asked, unless told otherwise), and
// sends whatever the test gives it. It can also flood a client (the same block
// over and over, as fast as the connection takes it) and stop reading, as a
// hostile server would.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "port/net/telnet_codec.h"
#include "port/unique_fd.h"

namespace tervane::port::test {

class FakeRfc2217Server {
public:
  struct Behaviour {
    bool negotiate = true;   // false: accept, then never answer anything
    bool byteByByte = false; // every answer in one-byte writes
    bool ipv6 = false;       // listen on [::1] instead of 127.0.0.1
    // What it sends a new client first: by default binary mode both ways and
    // serial port control.
    std::string greeting = std::string("\xff\xfb\x00\xff\xfd\x00\xff\xfd\x2c", 9);
    // The value to answer a SET request (command below 100) with, or nullopt
    // for no answer; by default the value asked.
    std::function<std::optional<std::string>(std::uint8_t, const std::string &)> answer = {};
  };

  explicit FakeRfc2217Server(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
    const int family = behaviour_.ipv6 ? AF_INET6 : AF_INET;
    listener_.reset(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_storage a{};
    socklen_t len = 0;
    if (behaviour_.ipv6) {
      auto *v6 = reinterpret_cast<sockaddr_in6 *>(&a);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      len = sizeof *v6;
    } else {
      auto *v4 = reinterpret_cast<sockaddr_in *>(&a);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *v4;
    }
    if (::bind(listener_.get(), reinterpret_cast<sockaddr *>(&a), len) != 0 ||
        ::listen(listener_.get(), 4) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr *>(&a), &len) != 0)
      return;
    port_ = ntohs(behaviour_.ipv6 ? reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port
                                  : reinterpret_cast<sockaddr_in *>(&a)->sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~FakeRfc2217Server() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
  }
  FakeRfc2217Server(const FakeRfc2217Server &) = delete;
  FakeRfc2217Server &operator=(const FakeRfc2217Server &) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const char *scheme = "rfc2217") const {
    return std::string(scheme) + (behaviour_.ipv6 ? "://[::1]:" : "://127.0.0.1:") +
           std::to_string(port_);
  }

  // Raw bytes for the client, Telnet framing and all.
  void send(std::string bytes) {
    std::lock_guard lock(mutex_);
    toSend_ += bytes;
  }
  // `block` sent over and over to every client from now on (after the
  // greeting of a new one), for at most `forAtMost`; an empty block stops it.
  void flood(std::string block, std::chrono::milliseconds forAtMost = std::chrono::seconds(10)) {
    std::lock_guard lock(mutex_);
    flood_ = std::move(block);
    floodEnd_ = std::chrono::steady_clock::now() + forAtMost;
  }
  // From now on nothing the client sends is read: it stays in the socket
  // buffers until they are full, and then the client cannot send.
  void stopReading() { reading_ = false; }
  void notifyLineState(std::uint8_t state) {
    send(telnet::subnegotiation(telnet::kOptionComPort,
                                std::string{static_cast<char>(106), static_cast<char>(state)}));
  }
  // Closes the client's connection (with a reset when `reset`).
  void dropClient(bool reset = false) {
    std::lock_guard lock(mutex_);
    drop_ = reset ? 2 : 1;
  }

  // The data bytes the client sent, Telnet framing taken off.
  std::string received() {
    std::lock_guard lock(mutex_);
    return data_;
  }
  // Everything the client sent, as it came.
  std::string receivedRaw() {
    std::lock_guard lock(mutex_);
    return raw_;
  }
  // The option negotiations the client sent (WILL, WONT, DO, DONT).
  std::vector<telnet::Command> negotiations() {
    std::lock_guard lock(mutex_);
    return negotiations_;
  }
  // The COM-PORT-OPTION payloads the client sent, command byte first.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int connections() const { return connections_; }

  // Waits (bounded) until `done` holds.
  bool waitUntil(const std::function<bool()> &done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

private:
  void run() {
    UniqueFd client;
    telnet::TelnetDecoder decoder;
    decoder.setPeerBinary(true);
    std::string out;
    std::string flood;
    std::size_t floodAt = 0; // where in the block the flood goes on
    while (!stop_) {
      {
        std::lock_guard lock(mutex_);
        out += toSend_;
        toSend_.clear();
        if (!flood_.empty() && std::chrono::steady_clock::now() >= floodEnd_)
          flood_.clear();
        if (flood != flood_) {
          flood = flood_;
          floodAt = 0;
        }
        if (drop_ != 0 && client.valid()) {
          if (drop_ == 2) {
            linger l{1, 0};
            ::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
          }
          client.reset();
          out.clear();
        }
        drop_ = 0;
      }
      if (!client.valid()) {
        client.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (client.valid()) {
          ++connections_;
          decoder = telnet::TelnetDecoder{};
          decoder.setPeerBinary(true);
          if (behaviour_.negotiate)
            reply(out, behaviour_.greeting);
        }
      }
      if (client.valid() && !out.empty()) {
        const std::size_t n = behaviour_.byteByByte ? 1 : out.size();
        const ssize_t w = ::send(client.get(), out.data(), n, MSG_NOSIGNAL);
        if (w > 0)
          out.erase(0, static_cast<std::size_t>(w));
        else if (w < 0 && (errno == EPIPE || errno == ECONNRESET)) {
          client.reset(); // the client has gone: ready for the next one
          out.clear();
        }
        if (behaviour_.byteByByte)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      // The flood goes after what is queued, in bursts as long as the
      // connection takes them (so that it outruns the client).
      for (int burst = 0; client.valid() && out.empty() && !flood.empty() && burst < 64; ++burst) {
        const ssize_t w =
            ::send(client.get(), flood.data() + floodAt, flood.size() - floodAt, MSG_NOSIGNAL);
        if (w <= 0)
          break;
        floodAt = (floodAt + static_cast<std::size_t>(w)) % flood.size();
      }
      // Waits for the client's bytes (unless told not to read) and for room
      // for what is queued for it, or for a new client.
      const short events = static_cast<short>((reading_ ? POLLIN : 0) |
                                              (out.empty() && flood.empty() ? 0 : POLLOUT));
      pollfd p[2] = {{listener_.get(), POLLIN, 0}, {client.get(), events, 0}};
      ::poll(p, client.valid() && events != 0 ? 2 : 1, 5);
      if (!client.valid() || !reading_)
        continue;
      char buf[65536];
      const ssize_t n = ::recv(client.get(), buf, sizeof buf, 0);
      if (n == 0) {
        client.reset();
        continue;
      }
      if (n < 0)
        continue;
      std::string data;
      std::vector<telnet::Command> commands;
      decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)), data, commands);
      std::lock_guard lock(mutex_);
      data_ += data;
      raw_.append(buf, static_cast<std::size_t>(n));
      for (const telnet::Command &c : commands) {
        if (c.verb != telnet::kSb)
          negotiations_.push_back(c);
        if (c.verb != telnet::kSb || c.option != telnet::kOptionComPort || c.payload.empty())
          continue;
        requests_.push_back(c.payload);
        if (!behaviour_.negotiate)
          continue;
        const auto command = static_cast<std::uint8_t>(c.payload[0]);
        const std::string value = c.payload.substr(1);
        std::optional<std::string> answer =
            behaviour_.answer ? behaviour_.answer(command, value) : std::optional(value);
        if (answer)
          reply(out, telnet::subnegotiation(telnet::kOptionComPort,
                                            static_cast<char>(command + 100) + *answer));
      }
    }
  }

  static void reply(std::string &out, const std::string &bytes) { out += bytes; }

  Behaviour behaviour_;
  UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<bool> reading_{true};
  std::mutex mutex_;
  std::string toSend_;
  int drop_ = 0;
  std::string flood_;
  std::chrono::steady_clock::time_point floodEnd_;
  std::string data_;
  std::string raw_;
  std::vector<telnet::Command> negotiations_;
  std::vector<std::string> requests_;
};

} // namespace tervane::port::test
