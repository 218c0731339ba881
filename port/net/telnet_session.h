// The Telnet session with an RFC 2217 server: which options are in force each
// way, our part of their negotiation, and the line bytes in and out through
// the Telnet layer (telnet_codec.h).
//
// Opening asks for binary mode both ways and SUPPRESS GO AHEAD, and offers the
// COM-PORT-OPTION; options other than those are refused, whoever asks. A
// server's request is answered as it is decoded, through the transport's
// bounded queue of answers (socket_transport.h). Subnegotiations of the
// COM-PORT-OPTION are handed on (to the RFC 2217 exchange); every other
// Telnet command is taken and dropped.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "port/net/socket_transport.h"
#include "port/net/telnet_codec.h"

namespace tervane::port {

class TelnetSession {
public:
  explicit TelnetSession(SocketTransport &transport) : transport_(transport) {}
  TelnetSession(const TelnetSession &) = delete;
  TelnetSession &operator=(const TelnetSession &) = delete;

  // Queues our side of the opening negotiation.
  void start();
  // Whether the server has answered binary mode both ways and the
  // COM-PORT-OPTION.
  bool settled() const;
  // Whether the server agreed that we use the COM-PORT-OPTION.
  bool serialControl() const { return options_[telnet::kOptionComPort].us; }

  // Takes bytes from the server: line bytes are appended to `data`, a
  // negotiation is answered, and the payload of each COM-PORT-OPTION
  // subnegotiation goes to `comPort`.
  void decode(std::string_view bytes, std::string &data,
              const std::function<void(std::string_view payload)> &comPort);

  // Queues line bytes for the server, escaped for the mode in force.
  void sendData(std::string_view bytes);
  // Queues a COM-PORT-OPTION subnegotiation.
  void sendComPort(std::string_view payload);

private:
  struct Option {
    bool us = false, him = false;           // in force
    bool usAsked = false, himAsked = false; // we asked, no answer yet
    bool usAnswered = false, himAnswered = false;
  };

  void ask(std::uint8_t verb, std::uint8_t option);
  void answer(std::uint8_t verb, std::uint8_t option);
  void handle(const telnet::Command &command,
              const std::function<void(std::string_view payload)> &comPort);

  SocketTransport &transport_;
  telnet::TelnetDecoder decoder_;
  std::array<Option, 256> options_{};
  std::vector<telnet::Command> commands_;
};

} // namespace tervane::port
