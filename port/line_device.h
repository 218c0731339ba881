// What the serial port component needs of the line behind a port, whether a
// terminal device on this machine (tty/tty_line.h) or a serial port on a device
// server across the network (net/remote_line.h).
//
// A line is open for as long as the object lives; destroying it closes it
// (and puts a local device's own configuration back). Nothing blocks except
// where said: opening a network line and changing its settings wait for the
// server, each for a bounded time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "port/line_settings.h"
#include "port/modem_line.h"
#include "port/port_error.h"

namespace tervane::port {

struct LineRead {
  enum class Outcome {
    Data,    // `data` holds what came (maybe nothing but protocol); read again
    Drained, // nothing more for now
    Lost,    // the line is gone
  };
  Outcome outcome = Outcome::Drained;
  std::string_view data; // valid until the next call on the line
  // The bytes this read stands for, for the caller's budget: what came off
  // the descriptor (protocol included), or what it hands over of bytes
  // read earlier.
  std::size_t taken = 0;
};

class LineDevice {
public:
  virtual ~LineDevice() = default;

  // The descriptor for the event loop to watch.
  virtual int fd() const = 0;

  // Applies the settings; on failure the ones in force before stay (as far as
  // the line can tell).
  virtual Status configure(const LineSettings &settings, std::int32_t handshaking) = 0;
  virtual Status setModemLine(ModemLine line, bool level) = 0;
  // Starts (true) or ends a break condition on the line; a line that cannot
  // send one says so.
  virtual Status setBreak(bool on) = 0;
  // The whole configuration at open, all or nothing as far as the caller
  // goes (a failure ends the open); a network line sends it in one exchange.
  virtual Status start(const LineSettings &settings, std::int32_t handshaking, bool dtr, bool rts) {
    if (Status s = configure(settings, handshaking); !s.ok())
      return s;
    if (Status s = setModemLine(ModemLine::Dtr, dtr); !s.ok())
      return s;
    return setModemLine(ModemLine::Rts, rts);
  }

  // One read; line events that came with it are appended to `events`.
  virtual LineRead read(std::vector<std::int16_t> &events) = 0;
  // Whether data or events already taken off the descriptor wait for read()
  // (a network line reads while it waits for a server's answer).
  virtual bool hasBuffered() const { return false; }

  // Queues bytes for the line and writes what it takes now.
  virtual void send(std::string_view bytes) = 0;
  // Writes queued bytes; 0, or the errno of a write that failed.
  virtual int flush() = 0;
  virtual bool pendingOutput() const = 0;

  // The periodic look: true when the line is gone; line events noticed are
  // appended to `events`.
  virtual bool check(std::vector<std::int16_t> &events) = 0;
};

} // namespace tervane::port
