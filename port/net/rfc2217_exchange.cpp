/*
 * Keeps the requests in flight and, beside each, a slot for its answer. Starting resets both,
 * received payloads fill the slots, and the caller asks whether and until when to go on waiting.
 * Finishing compares slots with requests and gives the verdict. It must also be called when time
 * has run out, since that is where an unanswered closing query is counted for the exchanges that
 * follow.
 */
#include "port/net/rfc2217_exchange.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "port/comm_events.h"

namespace tervane::port {

std::vector<rfc2217::Request> Rfc2217Exchange::start(std::vector<rfc2217::Request> requests,
                                                     bool askLineStates) {
  requests_ = std::move(requests);
  got_.assign(requests_.size(), std::nullopt);
  running_ = true;
  closed_ = false;
  graceEnd_.reset();
  // The mask and the closing query go only into the copy to send. They have no slot, so the
  // verdict does not depend on the mask being answered.
  std::vector<rfc2217::Request> toSend = requests_;
  if (askLineStates)
    toSend.push_back(rfc2217::lineStateMaskRequest());
  toSend.push_back(rfc2217::closingQuery());
  return toSend;
}

void Rfc2217Exchange::receive(std::string_view payload, std::vector<std::int16_t> &events) {
  if (payload.empty())
    return;
  const auto code = static_cast<std::uint8_t>(payload[0]);
  // Codes below 100 are not server answers, and the subtraction below would wrap for them.
  if (code < rfc2217::kServerOffset)
    return;
  const auto command = static_cast<std::uint8_t>(code - rfc2217::kServerOffset);
  const std::string_view value = payload.substr(1);
  if (command == rfc2217::kNotifyLineState) {
    if (value.size() == 1)
      for (const std::int16_t e : rfc2217::lineStateEvents(static_cast<std::uint8_t>(value[0])))
        addEventOnce(events, e);
  } else if (command != rfc2217::kNotifyModemState) {
    answer(command, value);
  }
}

void Rfc2217Exchange::answer(std::uint8_t command, std::string_view value) {
  const rfc2217::Request closing = rfc2217::closingQuery();
  // The answer to the closing query of an exchange that ended without it
  // belongs to none of these.
  if (owedClosings_ > 0 && rfc2217::answers(closing, command, value)) {
    --owedClosings_;
    return;
  }
  if (!running_)
    return;
  // Answers come in the order of the requests: each goes to the first one
  // still waiting that it answers.
  std::size_t i = 0;
  // A request that has its answer is passed over. With one baud rate request, the first baud rate
  // answer fills its slot and the second, finding none, closes the exchange.
  while (i < requests_.size() && (got_[i] || !rfc2217::answers(requests_[i], command, value)))
    ++i;
  if (i < requests_.size()) {
    got_[i] = std::string(value);
  } else if (rfc2217::answers(closing, command, value) && !closed_) {
    closed_ = true;
    graceEnd_ = Clock::now() + kSilenceGrace;
  }
}

bool Rfc2217Exchange::through(Deadline now) const {
  if (!closed_)
    return false;
  // The end of the grace is set together with closed_, so it has a value here.
  for (std::size_t i = 0; i < requests_.size(); ++i)
    if (!got_[i] && requests_[i].mayStaySilent)
      return now >= *graceEnd_;
  return true;
}

Deadline Rfc2217Exchange::waitUntil(Deadline deadline) const {
  return graceEnd_ ? std::min(*graceEnd_, deadline) : deadline;
}

Status Rfc2217Exchange::finish(const std::string &context) {
  running_ = false;
  if (!closed_)
    ++owedClosings_;
  for (std::size_t i = 0; i < requests_.size(); ++i) {
    const rfc2217::Request &r = requests_[i];
    const std::string asked = rfc2217::describe(r.command, r.value);
    if (got_[i]) {
      // Compared byte for byte, so a value of the wrong length fails as well.
      if (*got_[i] != r.value)
        return PortError{EINVAL,
                         withContext("The server set " + rfc2217::describe(r.command, *got_[i]) +
                                         ", not " + asked,
                                     context)};
    } else if (!r.mayStaySilent) {
      if (closed_)
        return PortError{EINVAL, withContext("The server did not take " + asked, context)};
      return PortError{ETIMEDOUT, withContext("No answer to " + asked, context)};
    }
  }
  return Ok{};
}

} // namespace tervane::port
