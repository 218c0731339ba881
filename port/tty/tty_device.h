// One open terminal device, held exclusively, with its own configuration kept
// so that closing puts it back.
//
// Opening checks the path first (device_path.h), opens without becoming the
// controlling terminal and without blocking, refuses anything that is not a
// tty before opening it for writing (an empty UART slot, whose terminal calls
// fail with EIO, is told apart), refuses a tty that another program holds
// with TIOCEXCL (root's opens would pass through it) unless the mark was left
// by a program that is gone (device_holders.h), discards input that waited in
// the driver unless told to keep it, and takes the device for itself: with flock, which every
// program that locks serial ports honours, root cannot bypass and the kernel
// drops when this program ends however it ends, and on a tty that the kernel
// frees at its last close (not a pseudo-terminal's slave, whose tty lives on
// while its master is open) also with TIOCEXCL, which stops other opens of
// the device by non-root programs that do not lock. Nothing that holds the
// device outlives the program: a killed program leaves no mark that would
// lock ordinary users out (a stale one found on a pseudo-terminal is cleared).
// Closing discards unsent output first (a line held by flow control would
// otherwise make close wait), restores the saved configuration, releases the
// device and closes the descriptor. A TtyDevice that goes out of scope closes
// itself, so a failed step while opening leaves the device as it was found.
#pragma once

#include <cstdint>
#include <string>

#include "port/device_path.h"
#include "port/line_settings.h"
#include "port/modem_line.h"
#include "port/port_error.h"
#include "port/tty/termios2_linux.h"
#include "port/unique_fd.h"

namespace tervane::port {

// What an open does with input that waited in the driver before it.
enum class WaitingInput {
  Discard, // a session the user opens starts with what comes from then on
  Keep,    // the program opening a device that came back: its first words
};

class TtyDevice {
public:
  static Result<TtyDevice> open(const DevicePath &device, WaitingInput waiting);

  TtyDevice(TtyDevice &&other) noexcept = default;
  TtyDevice &operator=(TtyDevice &&other) noexcept;
  TtyDevice(const TtyDevice &) = delete;
  TtyDevice &operator=(const TtyDevice &) = delete;
  ~TtyDevice() { close(); }

  int fd() const { return fd_.get(); }

  // Applies the settings over the device's own configuration; on failure the
  // configuration in force before stays.
  Status configure(const LineSettings &settings, std::int32_t handshaking);

  // Raises or lowers DTR or RTS. Devices without modem lines (pseudo-terminals)
  // take any level and ignore it.
  Status setModemLine(ModemLine line, bool level);

  // Starts or ends a break condition (TIOCSBRK, TIOCCBRK). A driver without
  // a break (a pseudo-terminal) takes the request and sends nothing.
  Status setBreak(bool on);

  // Safe to call more than once; errors are ignored, as the device may
  // already be gone.
  void close();

private:
  TtyDevice(UniqueFd fd, std::string path, const LineConfig &original, bool marked)
      : fd_(std::move(fd)), path_(std::move(path)), original_(original), current_(original),
        marked_(marked) {}

  UniqueFd fd_;
  std::string path_;
  LineConfig original_;
  LineConfig current_;
  bool marked_; // this program set TIOCEXCL, and clears it at close
};

} // namespace tervane::port
