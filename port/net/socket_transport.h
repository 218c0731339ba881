// The connection to a device server as both kinds of network line use it: a
// connected, non-blocking TCP socket (net_connect.h), the output that waits
// for it (send_queue.h, written within its write budget, with MSG_NOSIGNAL so
// that a server gone is an error and not SIGPIPE), one read at a time, and
// the connection's end.
//
// The connection closed or reset is the line gone, and so is a server that
// keeps asking for answers (to its Telnet negotiation) and does not read
// them: the answers that may wait for it are bounded (queueAnswer), so that
// it cannot make the queue grow without end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "port/deadline.h"
#include "port/port_error.h"
#include "port/send_queue.h"
#include "port/unique_fd.h"

namespace tervane::port {

// Answers to the server's negotiation that may wait for it to read them.
inline constexpr std::size_t kMaxUnsentAnswers = std::size_t{64} << 10;

class SocketTransport {
public:
  explicit SocketTransport(UniqueFd fd);

  int fd() const { return fd_.get(); }

  // Queues bytes behind those already waiting.
  void queue(std::string_view bytes) { out_.push(bytes); }
  // Queues bytes that the server asked for (answers to its negotiation), or
  // drops the connection (ENOBUFS) when more than kMaxUnsentAnswers of the
  // queue would be such answers.
  void queueAnswer(std::string_view bytes);
  // Queues bytes and writes what the socket takes now; an error is left for
  // the next flush, which the queue waiting brings about.
  void send(std::string_view bytes);
  // Writes queued bytes; 0, or the errno of the write that ended the
  // connection (or of what ended it before).
  int flush();
  bool pendingOutput() const { return !out_.empty(); }

  enum class Received { Some, None, Gone };
  // One read; `bytes` holds what came until the next call.
  Received receive(std::string_view &bytes);

  enum class Woke { Readable, Other, Gone };
  // Waits until the socket is readable (when `reading`), or writable while
  // output waits, but not past `until`. Other: timed out, interrupted or
  // writable; the caller looks at the clock.
  Woke wait(Deadline until, bool reading);

  // The periodic look: true when the connection is gone. A server that
  // closed after sending leaves its last bytes to be read first; the read
  // that reaches the end reports the loss.
  bool hungUp();

  bool gone() const { return gone_; }
  // The error for the connection's end; `context` ends the text.
  PortError lost(const std::string &context) const;

private:
  UniqueFd fd_;
  SendQueue out_;
  std::size_t unsentAnswers_ = 0; // at most this much of out_ is answers
  std::vector<char> chunk_;
  bool gone_ = false;
  int goneError_ = 0; // 0: closed by the server
};

} // namespace tervane::port
