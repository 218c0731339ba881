// The only file that sees the kernel's termios2 (see termios2_linux.h).
#include "port/tty/termios2_linux.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstddef>
#include <utility>

namespace tervane::port {

namespace {

static_assert(sizeof(LineConfig) == sizeof(termios2));
static_assert(NCCS == std::tuple_size_v<decltype(LineConfig::cc)>);

termios2 toKernel(const LineConfig &c) {
  termios2 t{};
  t.c_iflag = c.iflag;
  t.c_oflag = c.oflag;
  t.c_cflag = c.cflag;
  t.c_lflag = c.lflag;
  t.c_line = c.line;
  for (std::size_t i = 0; i < c.cc.size(); ++i)
    t.c_cc[i] = c.cc[i];
  t.c_ispeed = c.ispeed;
  t.c_ospeed = c.ospeed;
  return t;
}

LineConfig fromKernel(const termios2 &t) {
  LineConfig c;
  c.iflag = t.c_iflag;
  c.oflag = t.c_oflag;
  c.cflag = t.c_cflag;
  c.lflag = t.c_lflag;
  c.line = t.c_line;
  for (std::size_t i = 0; i < c.cc.size(); ++i)
    c.cc[i] = t.c_cc[i];
  c.ispeed = t.c_ispeed;
  c.ospeed = t.c_ospeed;
  return c;
}

// The classic speed codes: how a rate that has one is asked for, and how a
// driver may report a rate.
constexpr std::pair<std::uint32_t, std::uint32_t> kSpeedCodes[] = {
    {B0, 0},
    {B50, 50},
    {B75, 75},
    {B110, 110},
    {B134, 134},
    {B150, 150},
    {B200, 200},
    {B300, 300},
    {B600, 600},
    {B1200, 1200},
    {B1800, 1800},
    {B2400, 2400},
    {B4800, 4800},
    {B9600, 9600},
    {B19200, 19200},
    {B38400, 38400},
    {B57600, 57600},
    {B115200, 115200},
    {B230400, 230400},
    {B460800, 460800},
    {B500000, 500000},
    {B576000, 576000},
    {B921600, 921600},
    {B1000000, 1000000},
    {B1152000, 1152000},
    {B1500000, 1500000},
    {B2000000, 2000000},
    {B2500000, 2500000},
    {B3000000, 3000000},
    {B3500000, 3500000},
    {B4000000, 4000000},
};

std::uint32_t outputRate(const LineConfig &config) {
  const std::uint32_t code = config.cflag & CBAUD;
  if (code == BOTHER)
    return config.ospeed;
  for (const auto &[bits, rate] : kSpeedCodes)
    if (bits == code)
      return rate;
  return config.ospeed;
}

PortError unsupported(const std::string &what) { return PortError{EINVAL, what}; }

} // namespace

Result<LineConfig> buildLineConfig(const LineConfig &original, const LineSettings &settings,
                                   std::int32_t handshaking) {
  std::uint32_t size = 0;
  switch (settings.dataBits) {
  case 5:
    size = CS5;
    break;
  case 6:
    size = CS6;
    break;
  case 7:
    size = CS7;
    break;
  case 8:
    size = CS8;
    break;
  default:
    return unsupported(std::to_string(settings.dataBits) +
                       " data bits cannot be set on this system; serial ports here take 5 to 8");
  }
  if (settings.stopBits == StopBits::OneAndHalf && settings.dataBits != 5)
    return unsupported("1.5 stop bits can only be used with 5 data bits on this system, not with " +
                       std::to_string(settings.dataBits));
  // With 5 data bits the UART's second stop bit is one and a half bits long,
  // so 2 cannot be had; 1.5 says what the line would really do.
  if (settings.stopBits == StopBits::Two && settings.dataBits == 5)
    return unsupported("2 stop bits cannot be used with 5 data bits on this system; a serial "
                       "port then sends 1.5");
  if (Status s = checkHandshaking(handshaking); !s.ok())
    return s.error();

  LineConfig c = original;

  // Raw: every byte passes unchanged in both directions. IGNBRK stays off so a
  // break arrives as a NUL and is counted by the driver; INPCK stays off so a
  // byte with a parity error is passed on as it came (the driver still counts
  // it, and the counters raise the line events).
  c.iflag &=
      ~static_cast<std::uint32_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                  IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF | IMAXBEL | IUTF8);
  c.oflag &= ~static_cast<std::uint32_t>(OPOST);
  c.lflag &= ~static_cast<std::uint32_t>(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL |
                                         ECHOPRT | ECHOKE | IEXTEN);
  // VMIN 1 / VTIME 0: a read returns what is there, and 0 only at hang-up.
  c.cc[VMIN] = 1;
  c.cc[VTIME] = 0;

  c.cflag &= ~static_cast<std::uint32_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS |
                                         CBAUD | (CBAUD << IBSHIFT));
  c.cflag |= CREAD | CLOCAL | size;

  switch (settings.parity) {
  case Parity::None:
    break;
  case Parity::Even:
    c.cflag |= PARENB;
    break;
  case Parity::Odd:
    c.cflag |= PARENB | PARODD;
    break;
  case Parity::Mark:
    c.cflag |= PARENB | CMSPAR | PARODD;
    break;
  case Parity::Space:
    c.cflag |= PARENB | CMSPAR;
    break;
  }

  // With 5 data bits a UART's second stop bit is one and a half bits long:
  // CSTOPB is how 1.5 is asked for.
  if (settings.stopBits != StopBits::One)
    c.cflag |= CSTOPB;

  if (handshaking == kHandshakeXonXoff || handshaking == kHandshakeBoth)
    c.iflag |= IXON | IXOFF;
  if (handshaking == kHandshakeRtsCts || handshaking == kHandshakeBoth)
    c.cflag |= CRTSCTS;

  std::uint32_t code = BOTHER;
  for (const auto &[bits, rate] : kSpeedCodes)
    if (rate == settings.baud && rate != 0)
      code = bits;
  // The input rate follows the output rate (CIBAUD 0) with a classic code, as
  // cfsetspeed leaves it; with BOTHER it is given the same way explicitly.
  c.cflag |= code | (code == BOTHER ? BOTHER << IBSHIFT : 0);
  c.ispeed = settings.baud;
  c.ospeed = settings.baud;
  return c;
}

DecodedLine decodeLineConfig(const LineConfig &config) {
  DecodedLine d;
  switch (config.cflag & CSIZE) {
  case CS5:
    d.settings.dataBits = 5;
    break;
  case CS6:
    d.settings.dataBits = 6;
    break;
  case CS7:
    d.settings.dataBits = 7;
    break;
  default:
    d.settings.dataBits = 8;
    break;
  }

  if (!(config.cflag & PARENB))
    d.settings.parity = Parity::None;
  else if (config.cflag & CMSPAR)
    d.settings.parity = (config.cflag & PARODD) ? Parity::Mark : Parity::Space;
  else
    d.settings.parity = (config.cflag & PARODD) ? Parity::Odd : Parity::Even;

  if (!(config.cflag & CSTOPB))
    d.settings.stopBits = StopBits::One;
  else
    d.settings.stopBits = d.settings.dataBits == 5 ? StopBits::OneAndHalf : StopBits::Two;

  d.settings.baud = outputRate(config);

  const bool software = (config.iflag & (IXON | IXOFF)) != 0;
  const bool hardware = (config.cflag & CRTSCTS) != 0;
  d.handshaking = software && hardware ? kHandshakeBoth
                  : hardware           ? kHandshakeRtsCts
                  : software           ? kHandshakeXonXoff
                                       : kHandshakeNone;
  return d;
}

Result<LineConfig> readLineConfig(int fd, const std::string &path) {
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0)
    return errnoError(errno, "reading the line settings of " + path);
  return fromKernel(t);
}

Status writeLineConfig(int fd, const LineConfig &config, const std::string &path) {
  const termios2 t = toKernel(config);
  if (::ioctl(fd, TCSETS2, &t) != 0)
    return errnoError(errno, "setting the line settings of " + path);
  return Ok{};
}

bool driverTookRate(const LineConfig &asked, const LineConfig &reported) {
  const std::int64_t wanted = outputRate(asked);
  const std::int64_t actual = outputRate(reported);
  const std::int64_t off = wanted > actual ? wanted - actual : actual - wanted;
  return off * 100 <= wanted;
}

Status applyLineConfig(int fd, const LineConfig &config, const LineConfig &fallback,
                       const std::string &path) {
  if (Status s = writeLineConfig(fd, config, path); !s.ok())
    return s;
  Result<LineConfig> readBack = readLineConfig(fd, path);
  if (!readBack.ok()) {
    (void)writeLineConfig(fd, fallback, path);
    return readBack.error();
  }
  if (!driverTookRate(config, readBack.value())) {
    (void)writeLineConfig(fd, fallback, path);
    return PortError{EINVAL, "The driver of " + path + " cannot run " +
                                 std::to_string(outputRate(config)) + " baud (it set " +
                                 std::to_string(outputRate(readBack.value())) + " baud)"};
  }
  return Ok{};
}

Status flushInput(int fd) {
  if (::ioctl(fd, TCFLSH, TCIFLUSH) != 0)
    return errnoError(errno, "discarding waiting input");
  return Ok{};
}

Status flushOutput(int fd) {
  if (::ioctl(fd, TCFLSH, TCOFLUSH) != 0)
    return errnoError(errno, "discarding pending output");
  return Ok{};
}

} // namespace tervane::port
