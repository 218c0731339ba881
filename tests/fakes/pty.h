// A pseudo-terminal pair for the tests: the component opens the slave (mapped
// to a port number through TERVANE_COM<n>), the test plays the device on the
// master side. DeviceLink is a stable device path (a symlink) that can be
// pointed at a new pseudo-terminal, as a replugged adapter comes back under
// the same name.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "port/unique_fd.h"

namespace tervane::port::test {

class Pty {
public:
  Pty() {
    master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    char name[128] = {};
    if (master_.valid() && ::grantpt(master_.get()) == 0 && ::unlockpt(master_.get()) == 0 &&
        ::ptsname_r(master_.get(), name, sizeof name) == 0)
      slavePath_ = name;
  }

  bool ok() const { return master_.valid() && !slavePath_.empty(); }
  int master() const { return master_.get(); }
  const std::string &slavePath() const { return slavePath_; }

  // Hangs up the line, as unplugging an adapter does.
  void closeMaster() { master_.reset(); }

  // Makes the slave raw, as `socat pty,raw,echo=0` does and as a device's
  // line is, so that what the device side writes before anyone opens the
  // slave waits there unchanged.
  bool makeRaw() {
    const UniqueFd slave(::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios t{};
    if (!slave.valid() || ::tcgetattr(slave.get(), &t) != 0)
      return false;
    ::cfmakeraw(&t);
    return ::tcsetattr(slave.get(), TCSANOW, &t) == 0;
  }

  // Writes all of `bytes`, waiting while the slave's input is full.
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(master_.get(), bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EAGAIN) {
        pollfd p{master_.get(), POLLOUT, 0};
        if (::poll(&p, 1, kPatienceMs) != 1)
          return false;
      } else if (!(n < 0 && errno == EINTR)) {
        return false;
      }
    }
    return true;
  }

  // Writes what the slave's input takes now, without waiting.
  std::size_t writeSome(std::string_view bytes) {
    const ssize_t n = ::write(master_.get(), bytes.data(), bytes.size());
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  // Whatever the slave has sent so far.
  std::string readAvailable() {
    std::string got;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(master_.get(), buf, sizeof buf);
      if (n > 0)
        got.append(buf, static_cast<std::size_t>(n));
      else if (!(n < 0 && errno == EINTR))
        return got;
    }
  }

  // How long to wait for something that should happen at once before giving
  // up on it; it only keeps a broken test from hanging.
  static constexpr int kPatienceMs = 10000;

private:
  UniqueFd master_;
  std::string slavePath_;
};

// Waits until `fd` is ready for `events` (or reports a hang-up).
inline bool waitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, Pty::kPatienceMs) == 1;
}

// A symlink in a private temporary directory, removed with it.
class DeviceLink {
public:
  DeviceLink() {
    char dir[] = "/tmp/tervane-device-XXXXXX";
    if (::mkdtemp(dir) != nullptr) {
      dir_ = dir;
      path_ = dir_ + "/port";
    }
  }
  ~DeviceLink() {
    if (!dir_.empty()) {
      ::unlink(path_.c_str());
      ::rmdir(dir_.c_str());
    }
  }
  DeviceLink(const DeviceLink &) = delete;
  DeviceLink &operator=(const DeviceLink &) = delete;

  // Removes the link and makes it again, as `socat ... link=` does.
  bool pointTo(const std::string &target) {
    ::unlink(path_.c_str());
    return !path_.empty() && ::symlink(target.c_str(), path_.c_str()) == 0;
  }
  // Makes a new link beside it and renames it over the old one, as udev
  // makes /dev/serial/by-id links: the path never goes missing.
  bool renameOver(const std::string &target) {
    const std::string made = path_ + ".new";
    ::unlink(made.c_str());
    return !path_.empty() && ::symlink(target.c_str(), made.c_str()) == 0 &&
           ::rename(made.c_str(), path_.c_str()) == 0;
  }
  // No link at all: a device not plugged in yet.
  void remove() { ::unlink(path_.c_str()); }
  const std::string &path() const { return path_; }

private:
  std::string dir_;
  std::string path_;
};

} // namespace tervane::port::test
