// A serial port on an RFC 2217 server as the line behind a port: a Telnet
// session (telnet_session.h) over the connection (socket_transport.h), whose
// COM-PORT-OPTION carries the line settings, flow control and modem lines as
// exchanges of requests and answers (rfc2217_exchange.h).
//
// Opening negotiates the Telnet options; start() then sends the whole
// configuration in one exchange, with a SET-LINESTATE-MASK, and each later
// change is an exchange of its own, each within its deadline. After that the
// connection carries the line's bytes through the Telnet layer; nothing
// received is interpreted beyond the session and the exchange.
//
// Whatever the server sends, a wait for its answers reads a bounded amount
// (kMaxReadWhileWaiting until read() hands over what was kept) and looks at
// the clock after every read, so nothing waits past the deadline and the
// waits cannot fill memory.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "port/deadline.h"
#include "port/line_device.h"
#include "port/net/rfc2217_exchange.h"
#include "port/net/socket_transport.h"
#include "port/net/telnet_session.h"

namespace tervane::port {

// Bytes read while waiting for answers (line bytes, which are kept, and
// Telnet commands alike) until read() hands over what was kept; past it the
// waits stop reading (and most likely time out), so a server can make them
// neither fill memory nor keep decoding.
inline constexpr std::size_t kMaxReadWhileWaiting = std::size_t{4} << 20;

class Rfc2217Line final : public LineDevice {
public:
  // Negotiates over a connected socket; `context` ends error texts
  // ("rfc2217://host:4001, TERVANE_COM3"). The deadline covers the
  // negotiation and the start() that follows it.
  static Result<std::unique_ptr<LineDevice>> open(UniqueFd connected, std::string context,
                                                  Deadline deadline);

  Rfc2217Line(UniqueFd connected, std::string context, Deadline deadline);

  // The negotiation for a caller that must not wait (a retry in the
  // background): beginNegotiation() queues our side and sends what the
  // socket takes; then, each time the socket is readable (or writable while
  // output waits), negotiateStep() makes one read. True once the options are
  // settled, false while they are not; an error as open() gives it. The
  // deadline start() keeps is then set by setStartDeadline().
  void beginNegotiation();
  Result<bool> negotiateStep();
  void setStartDeadline(Deadline deadline) { openDeadline_ = deadline; }

  // The whole configuration sent ahead, as start() sends it, by a caller that
  // must not wait: beginStart() sends the requests; then, each time the
  // socket is readable or startWaitUntil() has come, startStep() makes one
  // read and says whether the exchange is through (its answers all in, or
  // `deadline` passed). start() with the same configuration then gives its
  // outcome without a word more to the server.
  void beginStart(const LineSettings &settings, std::int32_t handshaking, bool dtr, bool rts,
                  Deadline deadline);
  bool startStep();
  Deadline startWaitUntil() const;

  int fd() const override { return transport_.fd(); }
  Status configure(const LineSettings &settings, std::int32_t handshaking) override;
  Status setModemLine(ModemLine line, bool level) override;
  Status setBreak(bool on) override;
  Status start(const LineSettings &settings, std::int32_t handshaking, bool dtr, bool rts) override;
  LineRead read(std::vector<std::int16_t> &events) override;
  bool hasBuffered() const override { return !buffered_.empty() || !bufferedEvents_.empty(); }
  void send(std::string_view bytes) override;
  int flush() override { return transport_.flush(); }
  bool pendingOutput() const override { return transport_.pendingOutput(); }
  bool check(std::vector<std::int16_t> &) override { return transport_.hungUp(); }

private:
  Status negotiate(Deadline deadline);
  // Once settled: whether the server agreed to serial port control.
  Status settledOutcome() const;
  Status exchange(std::vector<rfc2217::Request> requests, Deadline deadline, bool askLineStates);
  // Waits until readable (or writable while output waits) and makes one
  // read into buffered_; false when the connection is gone.
  bool waitAndPull(Deadline until);
  enum class Pull { Some, None, Gone };
  // One read; `taken` is how many bytes came off the socket.
  Pull pull(std::string &data, std::vector<std::int16_t> &events, std::size_t &taken);

  struct StartedAhead {
    LineSettings settings;
    std::int32_t handshaking;
    bool dtr;
    bool rts;
    Deadline deadline;
    std::optional<Status> outcome; // once the exchange is through
  };
  std::optional<StartedAhead> ahead_;

  SocketTransport transport_;
  TelnetSession session_{transport_};
  Rfc2217Exchange exchange_;
  std::string context_;
  Deadline openDeadline_;
  std::size_t readWhileWaiting_ = 0;
  std::string buffered_; // line bytes read while waiting for answers
  std::vector<std::int16_t> bufferedEvents_;
  std::string delivered_;
};

} // namespace tervane::port
