#include "port/tty/tty_device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "port/tty/device_holders.h"
#include "port/tty/tty_sysfs.h"

namespace tervane::port {

namespace {

// A mark left by a program that ended without clearing it: nobody holds the
// lock that every instance of this program takes, and no process has the
// device open but this probe.
bool staleExclusiveMark(int probe) {
  if (::flock(probe, LOCK_EX | LOCK_NB) != 0)
    return false;
  (void)::flock(probe, LOCK_UN);
  struct stat st {};
  return ::fstat(probe, &st) == 0 && !deviceHeldElsewhere(st.st_rdev, probe);
}

// A pseudo-terminal's slave (Unix 98, or the old BSD major 3) keeps its tty, and a TIOCEXCL mark on
// it, for as long as the master side is open, whoever closes the slave: a mark set by a program
// that is killed would refuse every non-root open until the master goes. On any other tty the
// kernel clears the mark at the last close, so it dies with its program.
bool markOutlivesItsHolder(dev_t rdev) { return isPseudoTerminal(rdev) || major(rdev) == 3; }

} // namespace

Result<TtyDevice> TtyDevice::open(const DevicePath &device, WaitingInput waiting) {
  if (Status s = checkDevicePath(device); !s.ok())
    return s.error();
  const std::string &path = device.path;

  // Never O_CREAT or O_TRUNC: the path was checked, but it could have been
  // replaced since, and a file must not be created or cut short.
  // A first look is read-only, so that a device node that is not a terminal
  // (a disk, a watchdog, /dev/null) is refused without ever having been
  // opened for writing.
  UniqueFd probe(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!probe.valid()) {
    const int err = errno;
    return deviceError(err, device, isEmptyUartSlot(path));
  }
  // An empty UART slot opens, but every terminal call on it fails with EIO.
  if (!::isatty(probe.get())) {
    const int err = errno;
    return deviceError(err == EIO ? EIO : ENOTTY, device, isEmptyUartSlot(path));
  }
  // Root's opens pass through another program's TIOCEXCL, so look for it.
  int exclusive = 0;
  if (::ioctl(probe.get(), TIOCGEXCL, &exclusive) != 0)
    exclusive = 0;
  if (exclusive != 0 && !staleExclusiveMark(probe.get()))
    return deviceError(EBUSY, device);

  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    const int err = errno;
    return deviceError(err, device, isEmptyUartSlot(path));
  }
  struct stat looked {
  }, opened{};
  if (::fstat(probe.get(), &looked) != 0 || ::fstat(fd.get(), &opened) != 0 ||
      looked.st_rdev != opened.st_rdev || !::isatty(fd.get()))
    return PortError{EAGAIN, path + " changed while it was being opened; try again"};
  probe.reset();
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK)
      return deviceError(EBUSY, device);
    return errnoError(err, "locking " + path);
  }
  Result<LineConfig> original = readLineConfig(fd.get(), path);
  if (!original.ok())
    return original.error();
  // A session starts with what the device sends from now on: bytes that
  // waited in the driver (a pseudo-terminal's writer, an earlier session's
  // tail) are dropped, as a UART drops what comes while nobody listens. A
  // device opened again as it comes back keeps them: they are what it said
  // first (a boot banner), sent before the program could open it.
  if (waiting == WaitingInput::Discard)
    if (Status s = flushInput(fd.get()); !s.ok())
      return s.error();
  // Last, so that no failure has to undo it (the flag outlives this
  // descriptor while others have the device open). Where the mark would
  // outlive the program, the lock alone holds the device (the kernel drops
  // it with the program), and a stale mark found there is cleared, so that
  // it locks nobody out once this program ends.
  const bool mark = !markOutlivesItsHolder(opened.st_rdev);
  if (mark && ::ioctl(fd.get(), TIOCEXCL) != 0)
    return errnoError(errno, "taking " + path + " for exclusive use");
  if (!mark && exclusive != 0)
    (void)::ioctl(fd.get(), TIOCNXCL);
  return TtyDevice(std::move(fd), path, original.value(), mark);
}

TtyDevice &TtyDevice::operator=(TtyDevice &&other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    original_ = other.original_;
    current_ = other.current_;
    marked_ = other.marked_;
  }
  return *this;
}

Status TtyDevice::configure(const LineSettings &settings, std::int32_t handshaking) {
  Result<LineConfig> config = buildLineConfig(original_, settings, handshaking);
  if (!config.ok())
    return config.error();
  if (Status s = applyLineConfig(fd_.get(), config.value(), current_, path_); !s.ok())
    return s;
  current_ = config.value();
  return Ok{};
}

Status TtyDevice::setModemLine(ModemLine line, bool level) {
  const int bits = line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
  if (::ioctl(fd_.get(), level ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
    const int err = errno;
    if (err == ENOTTY || err == EINVAL)
      return Ok{};
    return errnoError(err, std::string("setting ") + (line == ModemLine::Dtr ? "DTR" : "RTS") +
                               " on " + path_);
  }
  return Ok{};
}

Status TtyDevice::setBreak(bool on) {
  if (::ioctl(fd_.get(), on ? TIOCSBRK : TIOCCBRK) == 0)
    return Ok{};
  const int err = errno;
  // What a driver answers that has no break to send (some USB adapters).
  if (err == ENOTTY || err == EINVAL || err == EOPNOTSUPP)
    return PortError{err, withContext("The device cannot send a break", path_)};
  return errnoError(err, (on ? "starting a break on " : "ending a break on ") + path_);
}

void TtyDevice::close() {
  if (!fd_.valid())
    return;
  (void)flushOutput(fd_.get());
  (void)writeLineConfig(fd_.get(), original_, path_);
  if (marked_)
    (void)::ioctl(fd_.get(), TIOCNXCL);
  (void)::flock(fd_.get(), LOCK_UN);
  fd_.reset();
}

} // namespace tervane::port
