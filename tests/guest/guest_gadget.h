// A board with native USB inside the guest: the kernel's USB gadget g_serial
// on dummy_hcd, whose host side is the cdc_acm driver's /dev/ttyACM0 (COM11),
// and the board's own end of that line, /dev/ttyGS0.
//
// The guest's init has loaded the stack up to cdc-acm and carries g_serial in
// /modules (guest_run.py). Gadget loads and unloads g_serial through the
// module syscalls of the guest's own kernel, with the options that make one
// board or another (iSerialNumber=, idVendor=, idProduct=). Unloading it is
// what a reset or a pulled cable is to the host: the USB device disconnects
// and /dev/ttyACM0 goes; loaded again, the host enumerates it and
// /dev/ttyACM0 is back about half a second later. It comes back as
// /dev/ttyACM0 only once the old one is closed by everyone: cdc_acm keeps the
// number while the old tty is held open.
//
// Board plays the board on /dev/ttyGS0: what it writes arrives on
// /dev/ttyACM0 and what the host writes there is read here. A thread of its
// own holds the line while it is open and writes what it is given, in pieces,
// while the test's loop runs the component. When the gadget goes, the kernel
// hangs /dev/ttyGS0 up and the thread closes it, as the board's program ends
// with a reset: the unload waits until every open of /dev/ttyGS0 is closed.
// Until the host opens /dev/ttyACM0, what the board writes waits in the
// gadget (8 KiB of it, then the writer waits too), as on a board whose first
// words nobody has read yet.
//
// NodeClock tells when /dev/ttyACM0 appeared, for timing how soon the port is
// open again after it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "port/unique_fd.h"

namespace tervane::guest {

inline constexpr const char *kBoardTty = "/dev/ttyGS0";
inline constexpr const char *kAcmTty = "/dev/ttyACM0";
// What g_serial calls itself in its USB product string.
inline constexpr const char *kGadgetProduct = "Gadget Serial v2.4";

// Waits until `path` is there (or, with `present` false, gone), looking every
// millisecond so the wait can be timed; false when `ms` passed first.
inline bool waitForPath(const char *path, bool present, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    struct stat st {};
    if ((::stat(path, &st) == 0) == present)
      return true;
    if (std::chrono::steady_clock::now() >= end)
      return false;
    ::usleep(1000);
  }
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Loads /modules/<name>.ko with `options` (space-separated name=value);
// empty when it loaded, else what failed, naming the module.
inline std::string loadModule(const std::string &name, const std::string &options) {
  const std::string file = "/modules/" + name + ".ko";
  const port::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid())
    return "cannot open " + file + ": " + std::strerror(errno);
  if (::syscall(SYS_finit_module, fd.get(), options.c_str(), 0) != 0)
    return "loading " + name + " (" + options + ") failed: " + std::strerror(errno);
  return {};
}

// Unloads the module `name`; empty when it went, else what failed.
inline std::string unloadModule(const std::string &name) {
  // O_NONBLOCK: a module still in use is refused at once instead of waited for.
  if (::syscall(SYS_delete_module, name.c_str(), O_NONBLOCK) != 0)
    return "unloading " + name + " failed: " + std::strerror(errno);
  return {};
}

inline bool moduleLoaded(const std::string &name) {
  struct stat st {};
  return ::stat(("/sys/module/" + name).c_str(), &st) == 0;
}

// Stamps each moment a node of that name is made in /dev, from a thread of
// its own that sleeps in inotify and, scheduled SCHED_FIFO, runs before the
// test's loop once the kernel wakes both: the stamp is taken when the node
// appears, however soon the loop acts on the same news. It costs nothing
// while it waits. The guest has no udev: the node the kernel makes is the
// final one (root's, and root runs the tests), so it can be opened from the
// moment it is there.
class NodeClock {
public:
  using Clock = std::chrono::steady_clock;

  explicit NodeClock(std::string name) : name_(std::move(name)) {
    inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    int wake[2];
    if (!inotify_.valid() || ::inotify_add_watch(inotify_.get(), "/dev", IN_CREATE) < 0 ||
        ::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
      error_ = std::string("watching /dev: ") + std::strerror(errno);
      return;
    }
    wakeRead_.reset(wake[0]);
    wakeWrite_.reset(wake[1]);
    thread_ = std::thread([this] { watch(); });
  }
  NodeClock(const NodeClock &) = delete;
  NodeClock &operator=(const NodeClock &) = delete;
  ~NodeClock() {
    if (thread_.joinable()) {
      (void)!::write(wakeWrite_.get(), "", 1);
      thread_.join();
    }
  }

  // Empty, or why nothing is stamped.
  const std::string &error() const { return error_; }
  // Whether the thread runs ahead of the loop as meant.
  bool firstToRun() const { return fifo_; }

  // The last time the node appeared before `at`, if it did.
  std::optional<Clock::time_point> appearedBefore(Clock::time_point at) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::optional<Clock::time_point> last;
    for (const Clock::time_point t : stamps_)
      if (t <= at)
        last = t;
    return last;
  }

private:
  void watch() {
    const sched_param param{1};
    fifo_ = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      pollfd p[2] = {{inotify_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0)
        continue;
      const Clock::time_point now = Clock::now();
      if (p[1].revents || (p[0].revents & (POLLERR | POLLNVAL)))
        return;
      const ssize_t n = ::read(inotify_.get(), buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
        if (e->len > 0 && name_ == e->name) {
          const std::lock_guard<std::mutex> lock(mutex_);
          stamps_.push_back(now);
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

  std::string name_;
  std::string error_;
  port::UniqueFd inotify_, wakeRead_, wakeWrite_;
  std::atomic<bool> fifo_{false};
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> stamps_; // guarded by mutex_
  std::thread thread_;
};

class Gadget {
public:
  // Loads g_serial as one ACM port with `options` on top ("" for its own
  // defaults: no serial number, 0525:a4a7), unloading the one loaded first.
  // Returns once /dev/ttyGS0 is there; the host's /dev/ttyACM0 follows when
  // the host has enumerated the gadget. Empty, or what failed.
  std::string load(const std::string &options = "") {
    if (moduleLoaded("g_serial")) {
      const std::string error = unload();
      if (!error.empty())
        return error;
    }
    options_ = options;
    std::string error = loadModule("g_serial", "use_acm=1 n_ports=1 " + options);
    if (error.empty() && !waitForPath(kBoardTty, true, 5000))
      error = std::string(kBoardTty) + " did not appear";
    return error;
  }

  // The gadget goes, as the board's USB does when it resets; returns once
  // the host has let go of it and /dev/ttyACM0 is gone. The kernel's unload
  // waits, without end, until every open of /dev/ttyGS0 is closed: a Board
  // closes its end when it is hung up, anything else must close it first.
  std::string unload() {
    std::string error = unloadModule("g_serial");
    if (error.empty() && !waitForPath(kAcmTty, false, 5000))
      error = std::string(kAcmTty) + " stayed after the gadget went";
    return error;
  }

  // The same board again: loaded with the options it had.
  std::string reload() { return load(options_); }

  const std::string &options() const { return options_; }

private:
  std::string options_;
};

class Board {
public:
  Board() = default;
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;
  ~Board() { close(); }

  // Opens the board's end raw (no echo, no line editing, no newline
  // translation), so bytes go both ways as they are, and starts its thread.
  // Empty, or what failed.
  std::string open() {
    close();
    port::UniqueFd fd(::open(kBoardTty, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
      return std::string("cannot open ") + kBoardTty + ": " + std::strerror(errno);
    termios t{};
    if (::tcgetattr(fd.get(), &t) != 0)
      return std::string("tcgetattr on ") + kBoardTty + ": " + std::strerror(errno);
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL;
    if (::tcsetattr(fd.get(), TCSANOW, &t) != 0)
      return std::string("tcsetattr on ") + kBoardTty + ": " + std::strerror(errno);
    int wake[2];
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0)
      return std::string("pipe: ") + std::strerror(errno);
    wakeRead_.reset(wake[0]);
    wakeWrite_.reset(wake[1]);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      fd_ = std::move(fd);
      pending_.clear();
      hungUp_ = false;
    }
    stop_ = false;
    written_ = 0;
    thread_ = std::thread([this] { hold(); });
    return {};
  }

  // The board lets go of its end (what it had still to write is dropped).
  void close() {
    stop_ = true;
    wake();
    if (thread_.joinable())
      thread_.join();
    const std::lock_guard<std::mutex> lock(mutex_);
    fd_.reset();
    pending_.clear();
  }

  // Writes `text` after what is still to be written, `piece` bytes at a time
  // with `pauseUs` between pieces (0: as fast as the line takes it).
  void write(const std::string &text, std::size_t piece = 4096, int pauseUs = 0) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      pending_ += text;
      piece_ = piece;
      pauseUs_ = pauseUs;
    }
    wake();
  }

  // Bytes written since the board's end was opened.
  std::size_t written() const { return written_; }
  // True once the kernel hung the board's end up (and the thread closed it).
  bool hungUp() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return hungUp_;
  }

  // What the host has sent since the last take, without waiting.
  std::string take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::string got;
    char buf[4096];
    ssize_t n = 0;
    while (fd_.valid() && (n = ::read(fd_.get(), buf, sizeof buf)) > 0)
      got.append(buf, static_cast<std::size_t>(n));
    return got;
  }

  // The board resets: it lets go of its end, the gadget goes and comes back
  // with the options it had, and the board prints `banner` at once (nobody on
  // the host has opened /dev/ttyACM0 again yet) and then `after`. Empty, or
  // what failed. /dev/ttyACM0 may not be back yet when this returns: wait
  // for it as usual. What waits in the gadget comes in while the host's
  // open() of /dev/ttyACM0 runs, before any settings can be made, and meets
  // the termios the new tty starts with: seen here, the driver's default
  // (ICRNL, ICANON, ECHO), after the component closed the old one or lost it
  // alike, so the first 4 KiB or so of a banner have their CRs made LFs and
  // are echoed back to the board.
  std::string reset(Gadget &gadget, const std::string &banner, const std::string &after,
                    std::size_t piece = 4096, int pauseUs = 0) {
    close();
    std::string error = gadget.unload();
    if (error.empty())
      error = gadget.reload();
    if (error.empty())
      error = open();
    if (error.empty())
      write(banner + after, piece, pauseUs);
    return error;
  }

private:
  void wake() {
    if (wakeWrite_.valid())
      (void)!::write(wakeWrite_.get(), "", 1);
  }

  // The thread: writes what is pending, and closes the end when the kernel
  // hangs it up. Sleeps in poll while there is nothing to do.
  void hold() {
    const int fd = fd_.get(); // only this thread closes it while it runs
    while (!stop_) {
      std::string piece;
      int pauseUs = 0;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        piece = pending_.substr(0, piece_);
        pauseUs = pauseUs_;
      }
      pollfd p[2] = {{fd, static_cast<short>(piece.empty() ? 0 : POLLOUT), 0},
                     {wakeRead_.get(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0)
        continue;
      if (p[1].revents) {
        char drain[64];
        while (::read(wakeRead_.get(), drain, sizeof drain) > 0) {
        }
      }
      if (p[0].revents & (POLLHUP | POLLERR)) {
        hangUp();
        return;
      }
      if (!(p[0].revents & POLLOUT))
        continue;
      const ssize_t n = ::write(fd, piece.data(), piece.size());
      if (n < 0 && errno == EAGAIN)
        continue;
      if (n <= 0) {
        hangUp();
        return;
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        pending_.erase(0, static_cast<std::size_t>(n));
      }
      written_ += static_cast<std::size_t>(n);
      if (pauseUs > 0)
        ::usleep(static_cast<useconds_t>(pauseUs));
    }
  }

  void hangUp() {
    const std::lock_guard<std::mutex> lock(mutex_);
    fd_.reset();
    pending_.clear();
    hungUp_ = true;
  }

  mutable std::mutex mutex_;
  port::UniqueFd fd_;   // guarded by mutex_ where the thread may close it
  std::string pending_; // guarded by mutex_
  std::size_t piece_ = 4096;
  int pauseUs_ = 0;
  bool hungUp_ = false; // guarded by mutex_
  port::UniqueFd wakeRead_, wakeWrite_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> written_{0};
};

} // namespace tervane::guest
