#include "port/remote_line.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace tervane::port {

namespace {

using Clock = std::chrono::steady_clock;
using namespace telnet;

constexpr std::size_t kReadChunk = std::size_t{64} << 10;
// Bytes read while waiting for answers (line bytes, which are kept, and
// Telnet commands alike) until read() hands over what was kept; past it the
// waits stop reading (and most likely time out), so a server can make them
// neither fill memory nor keep decoding.
constexpr std::size_t kMaxReadWhileWaiting = std::size_t{4} << 20;
// Answers kept between exchanges; more would only be a flood.
constexpr std::size_t kMaxAnswers = 64;
// Answers to the server's negotiation that may wait for it to read them; a
// server that asks for more without reading is dropped, so that it cannot
// make the queue grow without end.
constexpr std::size_t kMaxUnsentAnswers = std::size_t{64} << 10;

bool acceptedForUs(std::uint8_t option) {
  return option == kOptionBinary || option == kOptionSuppressGoAhead || option == kOptionComPort;
}

bool acceptedForHim(std::uint8_t option) {
  return option == kOptionBinary || option == kOptionSuppressGoAhead;
}

void addOnce(std::vector<std::int16_t> &events, std::int16_t event) {
  if (std::find(events.begin(), events.end(), event) == events.end())
    events.push_back(event);
}

int millisecondsUntil(Deadline until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

Result<std::unique_ptr<LineDevice>> RemoteLine::open(const RemoteAddress &address,
                                                     const std::string &origin, Deadline deadline) {
  const std::string context = address.text + ", " + origin;
  Result<UniqueFd> connected = connectTo(address, deadline, context);
  if (!connected.ok())
    return connected.error();
  auto line =
      std::make_unique<RemoteLine>(std::move(connected.value()), address, context, deadline);
  if (line->telnet())
    if (Status s = line->negotiate(deadline); !s.ok())
      return s.error();
  return std::unique_ptr<LineDevice>(std::move(line));
}

RemoteLine::RemoteLine(UniqueFd fd, RemoteAddress address, std::string context, Deadline deadline)
    : fd_(std::move(fd)), address_(std::move(address)), context_(std::move(context)),
      openDeadline_(deadline), chunk_(kReadChunk) {}

PortError RemoteLine::gone() const {
  if (goneError_ == ENOBUFS)
    return PortError{ENOBUFS,
                     "The server does not read the answers it asks for (" + context_ + ")"};
  if (goneError_ != 0)
    return errnoError(goneError_, context_);
  return PortError{ECONNRESET, "The server closed the connection (" + context_ + ")"};
}

void RemoteLine::ask(std::uint8_t verb, std::uint8_t option) {
  Option &o = options_[option];
  if (verb == kWill || verb == kWont)
    o.usAsked = true;
  else
    o.himAsked = true;
  queueRaw(negotiation(verb, option));
}

void RemoteLine::answer(std::uint8_t verb, std::uint8_t option) {
  if (gone_)
    return;
  // At most this much of the queue, which goes out in order, is answers:
  // those queued before have gone if fewer bytes than that wait.
  unsentAnswers_ = std::min(unsentAnswers_, out_.size() - outHead_) + 3;
  if (unsentAnswers_ > kMaxUnsentAnswers) {
    gone_ = true;
    goneError_ = ENOBUFS;
    return;
  }
  queueRaw(negotiation(verb, option));
}

Status RemoteLine::negotiate(Deadline deadline) {
  ask(kWill, kOptionBinary);
  ask(kDo, kOptionBinary);
  ask(kWill, kOptionSuppressGoAhead);
  ask(kDo, kOptionSuppressGoAhead);
  ask(kWill, kOptionComPort);
  const Option &binary = options_[kOptionBinary];
  const Option &comPort = options_[kOptionComPort];
  while (!(binary.usAnswered && binary.himAnswered && comPort.usAnswered)) {
    if (Clock::now() >= deadline)
      return PortError{ETIMEDOUT, "No answer to the Telnet negotiation (" + context_ + ")"};
    if (!waitAndPull(deadline))
      return gone();
  }
  if (!comPort.us)
    return PortError{EPROTONOSUPPORT,
                     "The server does not offer serial port control, RFC 2217 (" + context_ + ")"};
  return Ok{};
}

Status RemoteLine::start(const LineSettings &settings, std::int32_t handshaking, bool dtr,
                         bool rts) {
  if (!telnet())
    return Ok{};
  Result<std::vector<rfc2217::Request>> requests = rfc2217::settingsRequests(settings, handshaking);
  if (!requests.ok())
    return PortError{requests.error().number, requests.error().description + " (" + context_ + ")"};
  requests.value().push_back(rfc2217::modemLineRequest(ModemLine::Dtr, dtr));
  requests.value().push_back(rfc2217::modemLineRequest(ModemLine::Rts, rts));
  return exchange(requests.value(), openDeadline_, true);
}

Status RemoteLine::configure(const LineSettings &settings, std::int32_t handshaking) {
  if (!telnet())
    return Ok{};
  Result<std::vector<rfc2217::Request>> requests = rfc2217::settingsRequests(settings, handshaking);
  if (!requests.ok())
    return PortError{requests.error().number, requests.error().description + " (" + context_ + ")"};
  return exchange(requests.value(), Clock::now() + kRemoteDeadline, false);
}

Status RemoteLine::setModemLine(ModemLine line, bool level) {
  if (!telnet())
    return Ok{};
  return exchange({rfc2217::modemLineRequest(line, level)}, Clock::now() + kRemoteDeadline, false);
}

Status RemoteLine::exchange(const std::vector<rfc2217::Request> &requests, Deadline deadline,
                            bool askLineStates) {
  if (gone_)
    return gone();
  answers_.clear();
  for (const rfc2217::Request &r : requests)
    queueRaw(subnegotiation(kOptionComPort, static_cast<char>(r.command) + r.value));
  const rfc2217::Request closing = rfc2217::closingQuery();
  for (const rfc2217::Request &r :
       askLineStates ? std::vector{rfc2217::lineStateMaskRequest(), closing} : std::vector{closing})
    queueRaw(subnegotiation(kOptionComPort, static_cast<char>(r.command) + r.value));

  std::vector<std::optional<std::string>> got(requests.size());
  bool closed = false; // the closing query answered: the server is through
  std::optional<Deadline> graceEnd;
  for (;;) {
    for (const auto &[command, value] : answers_) {
      // The answer to the closing query of an exchange that ended without
      // it belongs to none of these.
      if (staleClosings_ > 0 && rfc2217::answers(closing, command, value)) {
        --staleClosings_;
        continue;
      }
      // Answers come in the order of the requests: each goes to the first
      // one still waiting that it answers.
      std::size_t i = 0;
      while (i < requests.size() && (got[i] || !rfc2217::answers(requests[i], command, value)))
        ++i;
      if (i < requests.size())
        got[i] = value;
      else if (rfc2217::answers(closing, command, value))
        closed = true;
    }
    answers_.clear();
    bool silentWaiting = false;
    for (std::size_t i = 0; i < requests.size(); ++i)
      silentWaiting = silentWaiting || (!got[i] && requests[i].mayStaySilent);
    if (closed && !graceEnd)
      graceEnd = Clock::now() + kSilenceGrace;
    if (closed && (!silentWaiting || Clock::now() >= *graceEnd))
      break;
    const Deadline until = graceEnd ? std::min(*graceEnd, deadline) : deadline;
    if (Clock::now() >= deadline)
      break;
    if (!waitAndPull(until))
      return gone();
  }
  if (!closed)
    ++staleClosings_;

  for (std::size_t i = 0; i < requests.size(); ++i) {
    const rfc2217::Request &r = requests[i];
    const std::string asked = rfc2217::describe(r.command, r.value);
    if (got[i]) {
      if (*got[i] != r.value)
        return PortError{EINVAL, "The server set " + rfc2217::describe(r.command, *got[i]) +
                                     ", not " + asked + " (" + context_ + ")"};
    } else if (!r.mayStaySilent) {
      if (closed)
        return PortError{EINVAL, "The server did not take " + asked + " (" + context_ + ")"};
      return PortError{ETIMEDOUT, "No answer to " + asked + " (" + context_ + ")"};
    }
  }
  return Ok{};
}

bool RemoteLine::waitAndPull(Deadline until) {
  if (flush() != 0)
    return false;
  const bool reading = readWhileWaiting_ < kMaxReadWhileWaiting;
  pollfd p{fd_.get(), static_cast<short>((reading ? POLLIN : 0) | (pendingOutput() ? POLLOUT : 0)),
           0};
  const int ready = ::poll(&p, 1, millisecondsUntil(until));
  if (ready <= 0)
    return true; // timed out or interrupted: the caller looks at the clock
  if ((p.revents & POLLIN) == 0) {
    if ((p.revents & (POLLERR | POLLHUP)) == 0)
      return true; // writable: the next call sends
    gone_ = true;
    return false;
  }
  // One read, so that the caller looks at the answers and the clock between
  // any two, however fast the server sends.
  std::size_t taken = 0;
  const Pull pulled = pull(buffered_, bufferedEvents_, taken);
  readWhileWaiting_ += taken;
  return pulled != Pull::Gone;
}

RemoteLine::Pull RemoteLine::pull(std::string &data, std::vector<std::int16_t> &events,
                                  std::size_t &taken) {
  taken = 0;
  if (gone_)
    return Pull::Gone;
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), chunk_.data(), chunk_.size(), 0);
    if (n > 0) {
      taken = static_cast<std::size_t>(n);
      const std::string_view bytes(chunk_.data(), taken);
      if (!telnet()) {
        data.append(bytes);
        return Pull::Some;
      }
      // A negotiation may switch the server's binary mode, which the bytes
      // after it are read in.
      for (std::string_view rest = bytes; !rest.empty();) {
        commands_.clear();
        rest.remove_prefix(decoder_.feedSome(rest, data, commands_));
        for (const Command &c : commands_)
          handle(c, events);
      }
      // Answers to the server's negotiation go out at once.
      if (flush() != 0)
        return Pull::Gone;
      return Pull::Some;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return Pull::None;
    gone_ = true;
    goneError_ = n < 0 ? errno : 0;
    return Pull::Gone;
  }
}

void RemoteLine::handle(const Command &command, std::vector<std::int16_t> &events) {
  const std::uint8_t opt = command.option;
  Option &o = options_[opt];
  switch (command.verb) {
  case kDo:
    if (!acceptedForUs(opt)) {
      answer(kWont, opt);
    } else if (!o.us) {
      o.us = true;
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
  case kSb: {
    if (opt != kOptionComPort || command.payload.empty())
      break;
    const auto code = static_cast<std::uint8_t>(command.payload[0]);
    if (code < rfc2217::kServerOffset)
      break;
    const auto server = static_cast<std::uint8_t>(code - rfc2217::kServerOffset);
    const std::string value = command.payload.substr(1);
    if (server == rfc2217::kNotifyLineState) {
      if (value.size() == 1)
        for (const std::int16_t e : rfc2217::lineStateEvents(static_cast<std::uint8_t>(value[0])))
          addOnce(events, e);
    } else if (server != rfc2217::kNotifyModemState && answers_.size() < kMaxAnswers) {
      answers_.emplace_back(server, value);
    }
    break;
  }
  default:
    break;
  }
  decoder_.setPeerBinary(options_[kOptionBinary].him);
}

LineRead RemoteLine::read(std::vector<std::int16_t> &events) {
  delivered_.clear();
  readWhileWaiting_ = 0;
  if (hasBuffered()) {
    delivered_.swap(buffered_);
    for (const std::int16_t e : bufferedEvents_)
      addOnce(events, e);
    bufferedEvents_.clear();
    return LineRead{LineRead::Outcome::Data, delivered_, delivered_.size()};
  }
  std::size_t taken = 0;
  switch (pull(delivered_, events, taken)) {
  case Pull::Some:
    return LineRead{LineRead::Outcome::Data, delivered_, taken};
  case Pull::None:
    return LineRead{LineRead::Outcome::Drained, {}};
  case Pull::Gone:
    break;
  }
  return LineRead{LineRead::Outcome::Lost, {}};
}

void RemoteLine::send(std::string_view bytes) {
  if (telnet())
    queueRaw(telnetEscape(bytes, options_[kOptionBinary].us));
  else
    queueRaw(bytes);
  (void)flush();
}

int RemoteLine::flush() {
  if (gone_)
    return goneError_ != 0 ? goneError_ : ECONNRESET;
  while (outHead_ < out_.size()) {
    // MSG_NOSIGNAL: a server gone is an error here, not SIGPIPE.
    const ssize_t n =
        ::send(fd_.get(), out_.data() + outHead_, out_.size() - outHead_, MSG_NOSIGNAL);
    if (n > 0) {
      outHead_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      break;
    gone_ = true;
    goneError_ = errno;
    return goneError_;
  }
  if (outHead_ == out_.size()) {
    out_.clear();
    outHead_ = 0;
  } else if (outHead_ >= (std::size_t{1} << 16) && outHead_ >= out_.size() / 2) {
    out_.erase(0, outHead_);
    outHead_ = 0;
  }
  return 0;
}

bool RemoteLine::check(std::vector<std::int16_t> & /*events*/) {
  if (gone_)
    return true;
  pollfd p{fd_.get(), POLLRDHUP, 0};
  if (::poll(&p, 1, 0) < 0)
    return false;
  // A server that closed after sending leaves its last bytes to be read
  // first; the read that reaches the end reports the loss.
  if (p.revents & (POLLERR | POLLNVAL))
    return true;
  return (p.revents & (POLLHUP | POLLRDHUP)) != 0 && (p.revents & POLLIN) == 0;
}

} // namespace tervane::port
