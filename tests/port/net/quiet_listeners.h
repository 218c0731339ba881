// Loopback listeners that do not answer the way a server does, for the tests
// of trying a server again: one whose connections never complete (its
// backlog is full, so the kernel drops every SYN, as a host that drops every
// packet does), one that completes them and never says a word, and one that
// takes each connection and closes it at once, counting them.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "port/unique_fd.h"

namespace tervane::port::test {

class QuietListener {
public:
  enum class Kind {
    DropsEverySyn, // backlog full: a connect never completes
    Silent,        // connections complete and nothing is ever sent
    Closing,       // each connection taken and closed at once (accept())
  };

  explicit QuietListener(Kind kind) {
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr *>(&a), &len) != 0 ||
        ::listen(listener_.get(), kind == Kind::DropsEverySyn ? 0 : 16) != 0)
      return;
    port_ = ntohs(a.sin_port);
    if (kind == Kind::DropsEverySyn) {
      // A backlog of 0 holds one connection; this one fills it for good.
      filler_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (::connect(filler_.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        port_ = 0;
    }
  }

  std::uint16_t port() const { return port_; }
  int fd() const { return listener_.get(); }
  std::string url(const char *scheme = "rfc2217") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }

  // For Closing: takes and closes what is waiting, noting when.
  void acceptAndClose() {
    for (;;) {
      UniqueFd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!c.valid())
        return;
      accepted_.push_back(std::chrono::steady_clock::now());
    }
  }
  const std::vector<std::chrono::steady_clock::time_point> &accepted() const { return accepted_; }

private:
  UniqueFd listener_;
  UniqueFd filler_;
  std::uint16_t port_ = 0;
  std::vector<std::chrono::steady_clock::time_point> accepted_;
};

} // namespace tervane::port::test
