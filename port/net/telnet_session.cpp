/*
 * Keeps, for every option code, what is in force each way and whether a request of ours is still
 * open, and moves that state on as the server's commands are decoded. start() marks its requests
 * as asked, so that handle() can tell a reply from a request of the server's own. The binary
 * option's state then steers both directions: `us` decides how sendData escapes, `him` how the
 * decoder reads.
 */
#include "port/net/telnet_session.h"

namespace tervane::port {

namespace {

using namespace telnet;

bool acceptedForUs(std::uint8_t option) {
  return option == kOptionBinary || option == kOptionSuppressGoAhead || option == kOptionComPort;
}

bool acceptedForHim(std::uint8_t option) {
  return option == kOptionBinary || option == kOptionSuppressGoAhead;
}

} // namespace

void TelnetSession::start() {
  ask(kWill, kOptionBinary);
  ask(kDo, kOptionBinary);
  ask(kWill, kOptionSuppressGoAhead);
  ask(kDo, kOptionSuppressGoAhead);
  ask(kWill, kOptionComPort);
}

// A refusal counts as an answer too, so this can be true while serialControl() is false.
bool TelnetSession::settled() const {
  const Option &binary = options_[kOptionBinary];
  return binary.usAnswered && binary.himAnswered && options_[kOptionComPort].usAnswered;
}

void TelnetSession::ask(std::uint8_t verb, std::uint8_t option) {
  Option &o = options_[option];
  if (verb == kWill || verb == kWont)
    o.usAsked = true;
  else
    o.himAsked = true;
  transport_.queue(negotiation(verb, option));
}

void TelnetSession::answer(std::uint8_t verb, std::uint8_t option) {
  transport_.queueAnswer(negotiation(verb, option));
}

void TelnetSession::decode(std::string_view bytes, std::string &data,
                           const std::function<void(std::string_view payload)> &comPort) {
  // A negotiation may switch the server's binary mode, which the bytes after
  // it are read in.
  while (!bytes.empty()) {
    // feedSome appends, so commands left from the last round would be handled twice.
    commands_.clear();
    bytes.remove_prefix(decoder_.feedSome(bytes, data, commands_));
    for (const Command &c : commands_)
      handle(c, comPort);
  }
}

void TelnetSession::sendData(std::string_view bytes) {
  transport_.queue(telnetEscape(bytes, options_[kOptionBinary].us));
}

void TelnetSession::sendComPort(std::string_view payload) {
  transport_.queue(subnegotiation(kOptionComPort, payload));
}

void TelnetSession::handle(const Command &command,
                           const std::function<void(std::string_view payload)> &comPort) {
  const std::uint8_t opt = command.option;
  Option &o = options_[opt];
  switch (command.verb) {
  case kDo:
    if (!acceptedForUs(opt)) {
      answer(kWont, opt);
    } else if (!o.us) {
      o.us = true;
      // A DO that answers our WILL gets no reply, or the two ends could acknowledge each other
      // endlessly. After start(), the first DO 0 turns `us` on silently; a repeated one finds it
      // on and changes nothing.
      if (!o.usAsked)
        answer(kWill, opt);
    }
    o.usAsked = false;
    o.usAnswered = true;
    break;
  case kDont:
    if (o.us) {
      o.us = false;
      if (!o.usAsked)
        answer(kWont, opt);
    }
    o.usAsked = false;
    o.usAnswered = true;
    break;
  case kWill:
    if (!acceptedForHim(opt)) {
      answer(kDont, opt);
    } else if (!o.him) {
      o.him = true;
      if (!o.himAsked)
        answer(kDo, opt);
    }
    o.himAsked = false;
    o.himAnswered = true;
    break;
  case kWont:
    if (o.him) {
      o.him = false;
      if (!o.himAsked)
        answer(kDont, opt);
    }
    o.himAsked = false;
    o.himAnswered = true;
    break;
  case kSb:
    if (opt == kOptionComPort)
      comPort(command.payload);
    break;
  default:
    break;
  }
  // Set before decode() feeds the bytes after a negotiation, which are already in the new mode.
  decoder_.setPeerBinary(options_[kOptionBinary].him);
}

} // namespace tervane::port
