// One exchange of RFC 2217 requests with a server at a time, and the answers
// matched to them (rfc2217.h has the requests and answers as values).
//
// An exchange sends its requests, optionally a SET-LINESTATE-MASK, and last
// the closing query. A server answers a SET with the value it has put in
// force, so an answer that differs from the request fails the exchange and
// names both. Servers work through the requests in order, so a request still
// unanswered once the closing query has been answered was refused, with one
// exception: a server on a line without modem lines (ser2net on a
// pseudo-terminal) says nothing to DTR and RTS. That silence is taken, after
// kSilenceGrace, as on a local pseudo-terminal: as a level the line does not
// have, not as a refusal. An exchange that runs out of time leaves its
// closing query owed; the answer to it, whenever it comes, is told apart from
// the next exchange's.
//
// NOTIFY-LINESTATE becomes line events, each kind at most once per batch of
// reads; NOTIFY-MODEMSTATE is dropped, and so is an answer while no exchange
// runs. Nothing here reads or writes: the line sends what start() returns
// and hands over what the server sends.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "port/deadline.h"
#include "port/net/rfc2217.h"
#include "port/port_error.h"

namespace tervane::port {

// How long DTR and RTS may stay unanswered once the server has answered the
// closing query.
inline constexpr std::chrono::milliseconds kSilenceGrace{100};

class Rfc2217Exchange {
public:
  // Begins an exchange of `requests` (and SET-LINESTATE-MASK when
  // `askLineStates`); returns everything to send, in order.
  std::vector<rfc2217::Request> start(std::vector<rfc2217::Request> requests, bool askLineStates);

  // A COM-PORT-OPTION subnegotiation from the server: its payload, the
  // command byte first. Line events it stands for are added to `events`.
  void receive(std::string_view payload, std::vector<std::int16_t> &events);

  // Whether the exchange has all it will get: the closing query answered
  // and nothing waiting that may stay silent, or the grace for it over.
  bool through(Deadline now) const;
  // Until when to wait for more: `deadline`, or the end of the grace if
  // sooner.
  Deadline waitUntil(Deadline deadline) const;

  // Ends the exchange: Ok, or the error for the first request refused,
  // altered or unanswered; `context` ends the text.
  Status finish(const std::string &context);

private:
  void answer(std::uint8_t command, std::string_view value);

  std::vector<rfc2217::Request> requests_;
  std::vector<std::optional<std::string>> got_;
  bool running_ = false;
  bool closed_ = false; // the closing query answered: the server is through
  std::optional<Deadline> graceEnd_;
  int owedClosings_ = 0; // closing queries of earlier exchanges still unanswered
};

} // namespace tervane::port
