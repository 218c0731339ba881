/*
 * Drives the retries as a state machine in which stage_ decides what the one watched descriptor
 * and the shared timer mean. begin() arms a pause; onReadable() then passes each wake-up to
 * onStageReady() or onTimer(), which carry a try through lookup and connecting to, for RFC 2217,
 * negotiation and configuration. A step that fails goes through fail(), which drops the try and
 * arms the next pause. Reaching Ready stops the timer and leaves the line for take(). The epoll
 * set and timer outlast a wait, so begin() can follow end() without making them again.
 */
#include "port/net/server_return.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "port/net/raw_tcp_line.h"
#include "port/net/remote_line.h"
#include "port/net/rfc2217_line.h"
#include "port/timer_fd.h"

namespace tervane::port {

namespace {

// Events taken per wake-up: the timer and the try's descriptor.
constexpr int kMaxEvents = 4;

} // namespace

// Classifies errors for callers only: the retries here do not consult it, since fail() pauses and
// tries again whatever the error was. ECONNRESET, for one, gives false, because something was
// there to reset the connection.
bool serverMissing(int err) {
  switch (err) {
  case ECONNREFUSED: // nothing listening: the server not started yet
  case EHOSTUNREACH: // no route to it, or a name not found
  case ENETUNREACH:
  case EHOSTDOWN:
  case ETIMEDOUT: // no answer: a host that is down, a server that hangs
    return true;
  default:
    return false;
  }
}

ServerReturn::ServerReturn(std::vector<std::string> lookup, RetrySchedule schedule)
    : lookup_(std::move(lookup)), schedule_(schedule) {}

ServerReturn::~ServerReturn() { end(); }

// Both descriptors stay local until the timer is in the set, so a valid epoll_ means that the
// timer exists and is registered. A failure part way closes what was made and leaves the members
// untouched, and a later begin() can try again.
Status ServerReturn::makeDescriptors() {
  if (epoll_.valid())
    return Ok{};
  UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll.valid())
    return errnoError(errno, "waiting for the server");
  UniqueFd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!timer.valid())
    return errnoError(errno, "waiting for the server");
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = timer.get();
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, timer.get(), &e) != 0)
    return errnoError(errno, "waiting for the server");
  epoll_ = std::move(epoll);
  timer_ = std::move(timer);
  return Ok{};
}

Status ServerReturn::begin(const RemoteAddress &address, const std::string &origin,
                           const LineConfiguration &configuration) {
  end();
  if (Status s = makeDescriptors(); !s.ok())
    return s;
  address_ = address;
  configuration_ = configuration;
  context_ = address.text + ", " + origin;
  tries_ = 0;
  schedule_.restart();
  // Gives lastFailure() something to report during the first pause, before a try has ended.
  lastFailure_ = PortError{ETIMEDOUT, withContext("The server has not answered yet", context_)};
  stage_ = Stage::Pausing;
  arm(Clock::now() + schedule_.next());
  return Ok{};
}

void ServerReturn::end() {
  // Idle may also mean that begin() never ran and there is no timer to disarm, as when an unused
  // object is destroyed.
  if (stage_ == Stage::Idle)
    return;
  dropTry();
  disarm();
  stage_ = Stage::Idle;
}

IoWatch ServerReturn::ioWatch() const {
  if (!waiting())
    return IoWatch{};
  return IoWatch{epoll_.get(), true, false, false};
}

void ServerReturn::arm(Deadline at) {
  armTimerFd(timer_.get(), std::chrono::duration_cast<std::chrono::nanoseconds>(at - Clock::now()));
}

void ServerReturn::disarm() { disarmTimerFd(timer_.get()); }

// Keeps at most one descriptor besides the timer in the set; a negative fd leaves just the timer.
// Call it before closing the watched descriptor: the kernel may give the same number to the next
// socket, and a stale watched_ would then choose MOD for a descriptor that is not in the set.
void ServerReturn::watchOnly(int fd, std::uint32_t events) {
  if (watched_ >= 0 && watched_ != fd) {
    (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, watched_, nullptr);
    watched_ = -1;
  }
  if (fd < 0)
    return;
  epoll_event e{};
  e.events = events;
  e.data.fd = fd;
  if (watched_ == fd) {
    (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &e);
    return;
  }
  // If adding fails, watched_ stays -1 and the armed timer still moves the try on.
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &e) == 0)
    watched_ = fd;
}

void ServerReturn::dropTry() {
  // Out of the set before the descriptor is closed.
  watchOnly(-1, 0);
  lookupRun_.reset();
  connecting_.reset();
  rfc2217_ = nullptr;
  line_.reset();
  endpoints_.clear();
  nextEndpoint_ = 0;
}

// Takes the error by value because it may come from the lookup or line that dropTry() destroys.
void ServerReturn::fail(PortError error) {
  dropTry();
  lastFailure_ = std::move(error);
  stage_ = Stage::Pausing;
  arm(Clock::now() + schedule_.next());
}

// One deadline covers the lookup, all connection attempts and the negotiation, so a slow lookup
// leaves less time for the rest. A numeric address skips the lookup.
void ServerReturn::beginTry() {
  ++tries_;
  tryDeadline_ = Clock::now() + kRemoteDeadline;
  arm(tryDeadline_);
  // Reported by connectNext() if there turns out to be no endpoint to attempt.
  lastConnectError_ = ETIMEDOUT;
  if (Endpoint e; numericEndpoint(address_.host, address_.port, e)) {
    endpoints_ = {e};
    nextEndpoint_ = 0;
    connectNext();
    return;
  }
  Result<HostLookup> started = HostLookup::start(address_.host, context_, lookup_);
  if (!started.ok()) {
    fail(started.error());
    return;
  }
  lookupRun_.emplace(std::move(started.value()));
  stage_ = Stage::LookingUp;
  watchOnly(lookupRun_->fd(), EPOLLIN);
}

// Goes on from nextEndpoint_, so a refused address leads to the next one within the same try. With
// two endpoints, an immediate ECONNREFUSED from the first is remembered and the second attempted;
// if that later ends in EHOSTUNREACH, the list is used up and EHOSTUNREACH is what fail() gets.
void ServerReturn::connectNext() {
  watchOnly(-1, 0);
  connecting_.reset();
  while (nextEndpoint_ < endpoints_.size()) {
    ConnectStart c = beginConnect(endpoints_[nextEndpoint_++]);
    if (c.error == 0) {
      connected(std::move(c.fd));
      return;
    }
    if (c.error == EINPROGRESS) {
      connecting_ = std::move(c.fd);
      stage_ = Stage::Connecting;
      // A non-blocking connect shows its end, good or bad, as writability; finishConnect() then
      // tells which.
      watchOnly(connecting_.get(), EPOLLOUT);
      return;
    }
    lastConnectError_ = c.error;
  }
  fail(errnoError(lastConnectError_, context_));
}

void ServerReturn::connected(UniqueFd socket) {
  watchOnly(-1, 0);
  if (address_.kind == RemoteAddress::Kind::RawTcp) {
    // Raw TCP has nothing to negotiate: the connection is the answer.
    line_ = std::make_unique<RawTcpLine>(std::move(socket), context_);
    stage_ = Stage::Ready;
    disarm();
    return;
  }
  auto line = std::make_unique<Rfc2217Line>(std::move(socket), context_, tryDeadline_);
  rfc2217_ = line.get();
  line_ = std::move(line);
  rfc2217_->beginNegotiation();
  stage_ = Stage::Negotiating;
  // Writability is watched only while output waits: the set is level-triggered, and an idle socket
  // is nearly always writable, which would keep waking the loop.
  watchOnly(rfc2217_->fd(), EPOLLIN | (rfc2217_->pendingOutput() ? EPOLLOUT : 0u));
}

void ServerReturn::onTimer() {
  std::uint64_t expirations = 0;
  // Reading clears the expiry, which would otherwise keep the set readable. It gives nothing when
  // the timer was set again or disarmed earlier in this wake-up, so an old deadline is not
  // mistaken for the new one.
  if (::read(timer_.get(), &expirations, sizeof expirations) != sizeof expirations)
    return;
  switch (stage_) {
  case Stage::Pausing:
    beginTry();
    return;
  case Stage::LookingUp:
    fail(lookupRun_->timedOut());
    return;
  case Stage::Connecting:
    fail(errnoError(ETIMEDOUT, context_));
    return;
  case Stage::Negotiating:
    fail(PortError{ETIMEDOUT, withContext("No answer to the Telnet negotiation", context_)});
    return;
  case Stage::Starting:
    stepStart();
    return;
  case Stage::Idle:
  case Stage::Ready:
  case Stage::Taken:
    return;
  }
}

void ServerReturn::onStageReady() {
  switch (stage_) {
  case Stage::LookingUp: {
    if (!lookupRun_->readSome())
      return;
    watchOnly(-1, 0);
    Result<std::vector<Endpoint>> found = lookupRun_->finish(address_.port);
    lookupRun_.reset();
    if (!found.ok()) {
      fail(found.error());
      return;
    }
    endpoints_ = std::move(found.value());
    nextEndpoint_ = 0;
    connectNext();
    return;
  }
  case Stage::Connecting:
    if (const int err = finishConnect(connecting_.get()); err != 0) {
      lastConnectError_ = err;
      connectNext();
    } else {
      watchOnly(-1, 0);
      connected(std::move(connecting_));
    }
    return;
  case Stage::Negotiating: {
    Result<bool> settled = rfc2217_->negotiateStep();
    if (!settled.ok()) {
      fail(settled.error());
    } else if (settled.value()) {
      const LineConfiguration &c = configuration_;
      // The configuration exchange gets a full kRemoteDeadline of its own, not what the
      // negotiation left over.
      rfc2217_->beginStart(c.settings, c.handshaking, c.dtr, c.rts, Clock::now() + kRemoteDeadline);
      stage_ = Stage::Starting;
      // Stepped at once, which also replaces the try's deadline in the timer with the exchange's
      // own wait.
      stepStart();
    } else {
      watchOnly(rfc2217_->fd(), EPOLLIN | (rfc2217_->pendingOutput() ? EPOLLOUT : 0u));
    }
    return;
  }
  case Stage::Starting:
    stepStart();
    return;
  case Stage::Idle:
  case Stage::Pausing:
  case Stage::Ready:
  case Stage::Taken:
    return;
  }
}

void ServerReturn::stepStart() {
  // Through, refused or not: the server has answered, and the open that
  // takes the connection reports what it said.
  if (rfc2217_->startStep()) {
    watchOnly(-1, 0);
    stage_ = Stage::Ready;
    disarm();
    return;
  }
  watchOnly(rfc2217_->fd(), EPOLLIN | (rfc2217_->pendingOutput() ? EPOLLOUT : 0u));
  // Here the timer marks the next moment to step the exchange, not a failure; onTimer() calls back
  // into this method.
  arm(rfc2217_->startWaitUntil());
}

// Polls with a zero timeout, so it never sleeps. It keeps returning true while the stage is Ready,
// until take(), retryLater(), end() or a new begin() changes it.
bool ServerReturn::onReadable() {
  if (!waiting())
    return false;
  epoll_event events[kMaxEvents];
  int n = 0;
  while ((n = ::epoll_wait(epoll_.get(), events, kMaxEvents, 0)) < 0 && errno == EINTR) {
  }
  // The try's descriptor before the timer: an answer that came with the
  // deadline counts.
  for (int i = 0; i < n; ++i)
    if (events[i].data.fd != timer_.get() && events[i].data.fd == watched_)
      onStageReady();
  for (int i = 0; i < n; ++i)
    if (events[i].data.fd == timer_.get())
      onTimer();
  return stage_ == Stage::Ready;
}

// The line still carries the try's deadline, which may have passed by now, so startBy replaces it
// before the handover. The stage becomes Taken, not Idle: waiting() stays true with the timer
// disarmed, until retryLater() or end().
std::unique_ptr<LineDevice> ServerReturn::take(Deadline startBy) {
  if (stage_ != Stage::Ready)
    return nullptr;
  if (rfc2217_)
    rfc2217_->setStartDeadline(startBy);
  rfc2217_ = nullptr;
  stage_ = Stage::Taken;
  return std::move(line_);
}

// From Ready this also closes the connection nobody took; from Taken the line already belongs to
// the caller. Without a reason, the previous failure is kept.
void ServerReturn::retryLater(std::optional<PortError> why) {
  if (stage_ != Stage::Ready && stage_ != Stage::Taken)
    return;
  fail(why ? std::move(*why) : lastFailure_);
}

} // namespace tervane::port
