// A serial port on a device server across the network as the line behind a
// port: rfc2217:// (Telnet with the COM-PORT-OPTION, RFC 2217) or tcp:// (raw
// TCP, bytes only).
//
// Opening connects (net_connect.h) and, for RFC 2217, negotiates binary mode
// both ways and the COM-PORT-OPTION; the line settings, flow control and
// modem lines then go to the server as SET requests, sent together and
// followed by a SET-LINESTATE-MASK and a query of the baud rate, and the
// answers are waited for, within a deadline. A server answers a SET with the
// value it has put in force, so an answer that differs from the request fails
// the call and names both. Servers work through the requests in order, so a
// request still unanswered once the closing query has been answered was
// refused, with one exception: a server on a line without modem lines
// (ser2net on a pseudo-terminal) says nothing to DTR and RTS. That silence is
// taken, after kSilenceGrace, as on a local pseudo-terminal: as a level the
// line does not have, not as a refusal. Nothing waits longer than the
// deadline, whatever the server does.
//
// After that the connection carries the line's bytes through the Telnet
// layer (telnet_codec.h). NOTIFY-LINESTATE becomes line events, each kind at
// most once per batch of reads; NOTIFY-MODEMSTATE and every other Telnet
// command are taken and dropped, and options other than binary mode, SUPPRESS
// GO AHEAD and the COM-PORT-OPTION are refused. Nothing received is
// interpreted beyond that. The connection closed or reset is the line gone,
// and so is a server that keeps asking for answers (to its negotiation) and
// does not read them: the answers that may wait for it are bounded.
//
// Whatever the server sends, a wait for its answers reads a bounded amount
// and looks at the clock after every read, so nothing waits past the
// deadline and the waits cannot fill memory.
// Raw TCP has no settings to carry: configure and setModemLine take anything
// and change nothing, so the settings stay the server's.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "port/line_device.h"
#include "port/net_connect.h"
#include "port/remote_address.h"
#include "port/rfc2217.h"
#include "port/telnet_codec.h"
#include "port/unique_fd.h"

namespace tervane::port {

// How long opening (looking up, connecting, negotiating, configuring) and
// each later change of the settings may take, and how long DTR and RTS may
// stay unanswered once the server has answered the closing query.
inline constexpr std::chrono::milliseconds kRemoteDeadline{1000};
inline constexpr std::chrono::milliseconds kSilenceGrace{100};

class RemoteLine final : public LineDevice {
public:
  // `origin` names the port in error texts ("TERVANE_COM3"). The deadline
  // covers the open and the start() that follows it.
  static Result<std::unique_ptr<LineDevice>> open(const RemoteAddress &address,
                                                  const std::string &origin, Deadline deadline);

  int fd() const override { return fd_.get(); }
  Status configure(const LineSettings &settings, std::int32_t handshaking) override;
  Status setModemLine(ModemLine line, bool level) override;
  Status start(const LineSettings &settings, std::int32_t handshaking, bool dtr, bool rts) override;
  LineRead read(std::vector<std::int16_t> &events) override;
  bool hasBuffered() const override { return !buffered_.empty() || !bufferedEvents_.empty(); }
  void send(std::string_view bytes) override;
  int flush() override;
  bool pendingOutput() const override { return outHead_ < out_.size(); }
  bool check(std::vector<std::int16_t> &events) override;

  RemoteLine(UniqueFd fd, RemoteAddress address, std::string context, Deadline deadline);

private:
  struct Option {
    bool us = false, him = false;           // in force
    bool usAsked = false, himAsked = false; // we asked, no answer yet
    bool usAnswered = false, himAnswered = false;
  };
  enum class Pull { Some, None, Gone };

  bool telnet() const { return address_.kind == RemoteAddress::Kind::Rfc2217; }
  Status negotiate(Deadline deadline);
  // Sends the requests (with SET-LINESTATE-MASK when `askLineStates`) and
  // the closing query, and waits for their answers.
  Status exchange(const std::vector<rfc2217::Request> &requests, Deadline deadline,
                  bool askLineStates);
  // Waits until readable (or writable while output waits) and makes one
  // read into buffered_; false when the connection is gone.
  bool waitAndPull(Deadline until);
  // One read; `taken` is how many bytes came off the socket.
  Pull pull(std::string &data, std::vector<std::int16_t> &events, std::size_t &taken);
  void handle(const telnet::Command &command, std::vector<std::int16_t> &events);
  void ask(std::uint8_t verb, std::uint8_t option);
  // Queues an answer to the server's negotiation, or drops the connection
  // when too many wait for a server that does not read them.
  void answer(std::uint8_t verb, std::uint8_t option);
  void queueRaw(std::string_view bytes) { out_.append(bytes); }
  PortError gone() const;

  UniqueFd fd_;
  RemoteAddress address_;
  std::string context_; // "rfc2217://host:4001, TERVANE_COM3"
  Deadline openDeadline_;
  telnet::TelnetDecoder decoder_;
  std::array<Option, 256> options_{};
  std::string out_;
  std::size_t outHead_ = 0;
  std::size_t unsentAnswers_ = 0; // at most this much of out_ is answers
  std::size_t readWhileWaiting_ = 0;
  bool gone_ = false;
  int goneError_ = 0;
  std::string buffered_; // line bytes read while waiting for answers
  std::vector<std::int16_t> bufferedEvents_;
  std::string delivered_;
  std::vector<char> chunk_;
  std::vector<telnet::Command> commands_;
  std::vector<std::pair<std::uint8_t, std::string>> answers_;
  int staleClosings_ = 0; // closing queries whose answer has not come
};

} // namespace tervane::port
