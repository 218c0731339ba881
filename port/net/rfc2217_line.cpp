/*
 * Runs a serial line over Telnet. Incoming bytes pass through one function that has the session
 * decode them into line data and hands option payloads to the exchange; requests and data go out
 * through the session and a flush of the transport. Opening and starting each come in two forms,
 * one that waits up to a deadline and one cut into steps for an event loop. Data and events that
 * arrive meanwhile are kept in buffered_ and bufferedEvents_, and reading delivers those before it
 * turns to the socket again.
 */
#include "port/net/rfc2217_line.h"

#include <cerrno>
#include <utility>

#include "port/comm_events.h"
#include "port/net/remote_line.h"

namespace tervane::port {

Result<std::unique_ptr<LineDevice>> Rfc2217Line::open(UniqueFd connected, std::string context,
                                                      Deadline deadline) {
  auto line = std::make_unique<Rfc2217Line>(std::move(connected), std::move(context), deadline);
  if (Status s = line->negotiate(deadline); !s.ok())
    return s.error();
  return std::unique_ptr<LineDevice>(std::move(line));
}

Rfc2217Line::Rfc2217Line(UniqueFd connected, std::string context, Deadline deadline)
    : transport_(std::move(connected)), context_(std::move(context)), openDeadline_(deadline) {}

Status Rfc2217Line::negotiate(Deadline deadline) {
  session_.start();
  while (!session_.settled()) {
    if (Clock::now() >= deadline)
      return PortError{ETIMEDOUT, withContext("No answer to the Telnet negotiation", context_)};
    if (!waitAndPull(deadline))
      return transport_.lost(context_);
  }
  return settledOutcome();
}

void Rfc2217Line::beginNegotiation() {
  session_.start();
  (void)transport_.flush();
}

// One flush and at most one read per call. False means to call again, true that the server has
// agreed to serial control. No clock is looked at, so the deadline is the caller's to keep.
Result<bool> Rfc2217Line::negotiateStep() {
  std::size_t taken = 0;
  if (transport_.flush() != 0 || pull(buffered_, bufferedEvents_, taken) == Pull::Gone)
    return transport_.lost(context_);
  readWhileWaiting_ += taken;
  if (session_.settled()) {
    if (Status s = settledOutcome(); !s.ok())
      return s.error();
    return true;
  }
  // As the waiting open stops reading: a server that floods instead of
  // answering is no answer.
  if (readWhileWaiting_ >= kMaxReadWhileWaiting)
    return PortError{ETIMEDOUT, withContext("No answer to the Telnet negotiation", context_)};
  return false;
}

Status Rfc2217Line::settledOutcome() const {
  // Settled means only that the negotiation is over; it may have ended without the option.
  if (!session_.serialControl())
    return PortError{
        EPROTONOSUPPORT,
        withContext("The server does not offer serial port control, RFC 2217", context_)};
  return Ok{};
}

namespace {

// Both forms of starting build their requests here, so for equal arguments they ask for the same
// things. That is what lets the outcome of one stand for the other.
Result<std::vector<rfc2217::Request>> startRequests(const LineSettings &settings,
                                                    std::int32_t handshaking, bool dtr, bool rts) {
  Result<std::vector<rfc2217::Request>> requests = rfc2217::settingsRequests(settings, handshaking);
  if (!requests.ok())
    return requests;
  requests.value().push_back(rfc2217::modemLineRequest(ModemLine::Dtr, dtr));
  requests.value().push_back(rfc2217::modemLineRequest(ModemLine::Rts, rts));
  return requests;
}

} // namespace

Status Rfc2217Line::start(const LineSettings &settings, std::int32_t handshaking, bool dtr,
                          bool rts) {
  // Taken out at once, so an outcome reached ahead serves one call only. It stands only if all
  // four arguments are the same: begun with DTR on and now wanted off, the requests are sent
  // afresh.
  std::optional<StartedAhead> ahead = std::exchange(ahead_, std::nullopt);
  if (ahead && ahead->outcome && ahead->settings == settings && ahead->handshaking == handshaking &&
      ahead->dtr == dtr && ahead->rts == rts)
    return *ahead->outcome;
  Result<std::vector<rfc2217::Request>> requests = startRequests(settings, handshaking, dtr, rts);
  if (!requests.ok())
    return withContext(requests.error(), context_);
  return exchange(std::move(requests.value()), openDeadline_, true);
}

void Rfc2217Line::beginStart(const LineSettings &settings, std::int32_t handshaking, bool dtr,
                             bool rts, Deadline deadline) {
  // Stored without an outcome, which marks it as running. The early failures below fill the
  // outcome in, and the next step then reports it as done.
  ahead_ = StartedAhead{settings, handshaking, dtr, rts, deadline, std::nullopt};
  Result<std::vector<rfc2217::Request>> requests = startRequests(settings, handshaking, dtr, rts);
  if (!requests.ok()) {
    ahead_->outcome = withContext(requests.error(), context_);
    return;
  }
  if (transport_.gone()) {
    ahead_->outcome = transport_.lost(context_);
    return;
  }
  for (const rfc2217::Request &r : exchange_.start(std::move(requests.value()), true))
    session_.sendComPort(static_cast<char>(r.command) + r.value);
  (void)transport_.flush();
}

bool Rfc2217Line::startStep() {
  // Also true when nothing was begun, so a loop that steps until true comes to an end.
  if (!ahead_ || ahead_->outcome)
    return true;
  std::size_t taken = 0;
  if (transport_.flush() != 0 || pull(buffered_, bufferedEvents_, taken) == Pull::Gone) {
    ahead_->outcome = transport_.lost(context_);
    return true;
  }
  readWhileWaiting_ += taken;
  const Deadline now = Clock::now();
  // Running out of time is not an error in itself: the verdict goes by the answers that have come,
  // and is still Ok when only DTR or RTS is missing.
  if (exchange_.through(now) || now >= ahead_->deadline ||
      readWhileWaiting_ >= kMaxReadWhileWaiting) {
    ahead_->outcome = exchange_.finish(context_);
    return true;
  }
  return false;
}

Deadline Rfc2217Line::startWaitUntil() const {
  // With nothing to wait for this is the present, so a timer set from it is due at once.
  return ahead_ && !ahead_->outcome ? exchange_.waitUntil(ahead_->deadline) : Clock::now();
}

Status Rfc2217Line::configure(const LineSettings &settings, std::int32_t handshaking) {
  Result<std::vector<rfc2217::Request>> requests = rfc2217::settingsRequests(settings, handshaking);
  if (!requests.ok())
    return withContext(requests.error(), context_);
  // These changes come at any time after opening, so each gets a deadline of its own instead of
  // the one kept from the open. The line state mask goes with the start and is not repeated.
  return exchange(std::move(requests.value()), Clock::now() + kRemoteDeadline, false);
}

Status Rfc2217Line::setModemLine(ModemLine line, bool level) {
  return exchange({rfc2217::modemLineRequest(line, level)}, Clock::now() + kRemoteDeadline, false);
}

Status Rfc2217Line::setBreak(bool on) {
  return exchange({rfc2217::breakRequest(on)}, Clock::now() + kRemoteDeadline, false);
}

Status Rfc2217Line::exchange(std::vector<rfc2217::Request> requests, Deadline deadline,
                             bool askLineStates) {
  // Checked before the exchange begins, so that none is left running on a lost connection.
  if (transport_.gone())
    return transport_.lost(context_);
  for (const rfc2217::Request &r : exchange_.start(std::move(requests), askLineStates))
    session_.sendComPort(static_cast<char>(r.command) + r.value);
  while (!exchange_.through(Clock::now())) {
    // Leaves the loop instead of returning an error, so that finish can name the request that went
    // unanswered and note the closing query as owed.
    if (Clock::now() >= deadline)
      break;
    // Once the closing query is answered this waits no longer than the grace, so a server silent
    // about DTR costs 100 ms and not the whole deadline.
    if (!waitAndPull(exchange_.waitUntil(deadline)))
      return transport_.lost(context_);
  }
  return exchange_.finish(context_);
}

bool Rfc2217Line::waitAndPull(Deadline until) {
  if (transport_.flush() != 0)
    return false;
  // Past the limit the wait no longer asks for readability, which bounds what buffered_ can grow
  // to. The count is looked at before a read, so the last one may go over.
  switch (transport_.wait(until, readWhileWaiting_ < kMaxReadWhileWaiting)) {
  case SocketTransport::Woke::Other:
    return true; // the caller looks at the clock, and the next call sends
  case SocketTransport::Woke::Gone:
    return false;
  case SocketTransport::Woke::Readable:
    break;
  }
  // One read, so that the caller looks at the answers and the clock between
  // any two, however fast the server sends.
  std::size_t taken = 0;
  const Pull pulled = pull(buffered_, bufferedEvents_, taken);
  readWhileWaiting_ += taken;
  return pulled != Pull::Gone;
}

Rfc2217Line::Pull Rfc2217Line::pull(std::string &data, std::vector<std::int16_t> &events,
                                    std::size_t &taken) {
  // Set before the early returns, so callers can add it up without looking at the result first.
  taken = 0;
  std::string_view bytes;
  switch (transport_.receive(bytes)) {
  case SocketTransport::Received::None:
    return Pull::None;
  case SocketTransport::Received::Gone:
    return Pull::Gone;
  case SocketTransport::Received::Some:
    break;
  }
  // Counts bytes off the socket, not line data: a read holding nothing but answers counts here and
  // adds nothing to data.
  taken = bytes.size();
  session_.decode(bytes, data,
                  [&](std::string_view payload) { exchange_.receive(payload, events); });
  // Answers to the server's negotiation go out at once.
  return transport_.flush() == 0 ? Pull::Some : Pull::Gone;
}

LineRead Rfc2217Line::read(std::vector<std::int16_t> &events) {
  // The view returned points into delivered_, so it holds only until the next call.
  delivered_.clear();
  // Reading gives the next wait its full allowance again.
  readWhileWaiting_ = 0;
  if (hasBuffered()) {
    // delivered_ has just been cleared, so the swap also leaves buffered_ empty, without copying.
    delivered_.swap(buffered_);
    for (const std::int16_t e : bufferedEvents_)
      addEventOnce(events, e);
    bufferedEvents_.clear();
    return LineRead{LineRead::Outcome::Data, delivered_, delivered_.size()};
  }
  std::size_t taken = 0;
  switch (pull(delivered_, events, taken)) {
  case Pull::Some:
    // The count is taken, not the size of delivered_, because a read may bring only Telnet
    // commands and still have drawn bytes from the socket.
    return LineRead{LineRead::Outcome::Data, delivered_, taken};
  case Pull::None:
    return LineRead{LineRead::Outcome::Drained, {}};
  case Pull::Gone:
    break;
  }
  return LineRead{LineRead::Outcome::Lost, {}};
}

void Rfc2217Line::send(std::string_view bytes) {
  // Through the session rather than straight to the transport, because a data byte of 0xFF has to
  // be escaped in Telnet.
  session_.sendData(bytes);
  (void)transport_.flush();
}

} // namespace tervane::port
