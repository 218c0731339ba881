// Waiting for a device server to come back: after the connection of an open
// network port was lost (the server restarted, the board behind it rebooted,
// the network went down), or after an open that found no server there
// (connection refused, host unreachable, no answer, a name not found).
//
// The server is tried again after a pause that grows from kFirstServerPause,
// doubling, to kLongestServerPause, and each try is what opening the port
// would do as far as it takes to know that the server answers: the name
// looked up, the connection made, and for RFC 2217 the Telnet negotiation.
// None of it waits: the lookup is a child process whose output is read as it
// comes (net_connect.h), the connection is made without blocking and its
// socket watched for writing, the negotiation is read one read at a time.
// Each try has kRemoteDeadline, after which it counts as failed (a host that
// drops every packet, a lookup that never ends, a server that never
// answers), and the next pause begins.
//
// One descriptor stands for all of it, an epoll set holding a timer (the
// pauses and the try's deadline) and whatever the try waits for: the event
// loop watches it for reading (ioWatch()) and calls onReadable(), which does
// a bounded step and says when the server has answered. Between tries the
// descriptor sleeps, so the wait costs nothing but the tries themselves.
//
// Once an RFC 2217 server has negotiated, the try sends it the port's whole
// configuration, as opening the port does, and reads its answers the same
// way; only then has the server answered. The try that got through hands
// its connection over (take()), for the port to be started on as Open
// Connection starts it: with the configuration sent ahead, that start has
// nothing left to wait for.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "port/deadline.h"
#include "port/event_source.h"
#include "port/line_device.h"
#include "port/line_settings.h"
#include "port/net/net_connect.h"
#include "port/net/remote_address.h"
#include "port/port_error.h"
#include "port/retry_schedule.h"
#include "port/unique_fd.h"

namespace tervane::port {

class Rfc2217Line;

inline constexpr std::chrono::milliseconds kFirstServerPause{250};
inline constexpr std::chrono::milliseconds kLongestServerPause{5000};

// Whether an open of a network port that failed with `err` found no server
// to talk to: one to wait for.
bool serverMissing(int err);

// What a try sends ahead to an RFC 2217 server that has answered.
struct LineConfiguration {
  LineSettings settings;
  std::int32_t handshaking = kHandshakeNone;
  bool dtr = false;
  bool rts = false;
};

class ServerReturn {
public:
  // `lookup` as for resolveHost (the tests' stand-in for getent); empty, it
  // is getent.
  explicit ServerReturn(std::vector<std::string> lookup = {},
                        RetrySchedule schedule = RetrySchedule(kFirstServerPause,
                                                               kLongestServerPause));
  ~ServerReturn();
  ServerReturn(const ServerReturn &) = delete;
  ServerReturn &operator=(const ServerReturn &) = delete;

  // Starts waiting for the server at `address`, ending a wait before: the
  // first try after the first pause. `origin` names the port in error texts
  // ("TERVANE_COM3"), `configuration` what each try sends ahead. Fails when a descriptor cannot be
  // made; then nothing waits.
  Status begin(const RemoteAddress &address, const std::string &origin,
               const LineConfiguration &configuration);
  // Ends the wait: a try under way is dropped (its lookup killed, its
  // connection closed).
  void end();
  bool waiting() const { return stage_ != Stage::Idle; }

  // What the loop is to watch while waiting; nothing otherwise.
  IoWatch ioWatch() const;

  // Takes what woke the loop and takes the try a step further; true when the
  // server has answered and take() has its connection.
  bool onReadable();

  // The connection of the try that got through, to be started (its
  // settings sent) by `startBy`; nothing when no try has got through since
  // the last take().
  std::unique_ptr<LineDevice> take(Deadline startBy);

  // After the connection handed over did not start (`why`), or was not
  // taken: the next try after the next pause. Nothing changes while a try
  // or a pause is under way.
  void retryLater(std::optional<PortError> why = std::nullopt);

  // Why the last try failed, for an open made while no try has got through.
  const PortError &lastFailure() const { return lastFailure_; }
  // Tries begun since begin().
  int tries() const { return tries_; }

private:
  enum class Stage { Idle, Pausing, LookingUp, Connecting, Negotiating, Starting, Ready, Taken };

  Status makeDescriptors();
  void arm(Deadline at);
  void disarm();
  void watchOnly(int fd, std::uint32_t events);
  void beginTry();
  void connectNext();
  void connected(UniqueFd socket);
  void fail(PortError error);
  void dropTry();
  void onTimer();
  void onStageReady();
  void stepStart();

  std::vector<std::string> lookup_;
  RetrySchedule schedule_;
  UniqueFd epoll_;
  UniqueFd timer_;
  int watched_ = -1; // the try's descriptor in the epoll set

  Stage stage_ = Stage::Idle;
  RemoteAddress address_;
  std::string context_;
  LineConfiguration configuration_;
  int tries_ = 0;
  Deadline tryDeadline_{};
  PortError lastFailure_;

  std::optional<HostLookup> lookupRun_;
  std::vector<Endpoint> endpoints_;
  std::size_t nextEndpoint_ = 0;
  int lastConnectError_ = 0;
  UniqueFd connecting_;
  std::unique_ptr<LineDevice> line_;
  Rfc2217Line *rfc2217_ = nullptr; // line_ when it is an RFC 2217 line
};

} // namespace tervane::port
