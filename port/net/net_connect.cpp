/*
 * Resolves a host and opens a TCP connection to it by a deadline. A numeric address becomes an
 * Endpoint directly; a name is looked up by a child process whose output comes through a
 * non-blocking pipe, so that poll can bound the wait. A HostLookup is started, read with readSome
 * until that returns true, and then finished. beginConnect and finishConnect are the two halves of
 * a non-blocking connect, and resolveHost and connectTo run all these steps in waiting loops.
 */
#include "port/net/net_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <utility>

extern char **environ;

namespace tervane::port {

namespace {

// getent from the system's own directories, never through PATH, which
// could name any program.
std::vector<std::string> getentLookup() {
  // If neither can be run, the first path is returned all the same and the spawn is left to report
  // the error.
  for (const char *path : {"/usr/bin/getent", "/bin/getent"})
    if (::access(path, X_OK) == 0)
      return {path, "ahosts"};
  return {"/usr/bin/getent", "ahosts"};
}

// A name has a handful of addresses; more is not an answer to trust.
constexpr std::size_t kMaxLookupOutput = std::size_t{1} << 16;

// Commands are a few bytes each and wait for their answer; a server that
// vanishes without a reset (powered off, cable pulled) is noticed within
// about half a minute.
void setUpConnected(int fd) {
  const int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Ten seconds of silence, then three probes five seconds apart: 10 + 3 * 5 = 25 seconds until a
  // silent peer counts as gone.
  const int idle = 10, interval = 5, count = 3;
  (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

} // namespace

// `out` is written only on success. Its length is that of the family's own structure, which
// connect needs, as the storage around it is larger.
bool numericEndpoint(const std::string &host, std::uint16_t port, Endpoint &out) {
  sockaddr_in v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    std::memcpy(&out.address, &v4, sizeof v4);
    out.length = sizeof v4;
    return true;
  }
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    std::memcpy(&out.address, &v6, sizeof v6);
    out.length = sizeof v6;
    return true;
  }
  return false;
}

Result<HostLookup> HostLookup::start(const std::string &host, const std::string &context,
                                     const std::vector<std::string> &lookup) {
  int pipeFds[2];
  // Close-on-exec keeps both ends out of the child; the copy made on descriptor 1 does not inherit
  // that flag and stays open there.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0)
    return errnoError(errno, "looking up " + host + ", " + context);
  UniqueFd readEnd(pipeFds[0]);
  // Closed in this process when start returns. Were it kept open, the read end would never report
  // the end of the output.
  UniqueFd writeEnd(pipeFds[1]);
  // Only our end: the lookup writes as any program writes its output.
  if (::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK) != 0)
    return errnoError(errno, "looking up " + host + ", " + context);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A process group of its own, so that running out of time ends all of the
  // lookup, not only the first process.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a group numbered as the child's own pid, which is what kill() relies on when it
  // signals -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<std::string> args = lookup.empty() ? getentLookup() : lookup;
  args.push_back(host);
  // These pointers lead into the strings of `args`, so `args` must be complete before this and
  // stay unchanged until the spawn.
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno.
  if (spawned != 0)
    return errnoError(spawned, "looking up " + host + ", " + context);
  return HostLookup(pid, std::move(readEnd), host, context);
}

HostLookup::HostLookup(pid_t pid, UniqueFd output, std::string host, std::string context)
    : pid_(pid), output_(std::move(output)), host_(std::move(host)), context_(std::move(context)) {}

// The source is left with -1, so its destructor does not kill the lookup that has moved here.
HostLookup::HostLookup(HostLookup &&other) noexcept
    : pid_(std::exchange(other.pid_, -1)), output_(std::move(other.output_)),
      host_(std::move(other.host_)), context_(std::move(other.context_)),
      text_(std::move(other.text_)) {}

HostLookup &HostLookup::operator=(HostLookup &&other) noexcept {
  if (this != &other) {
    // The lookup held so far is ended before its pid is overwritten, or nothing could reap it any
    // more.
    kill();
    pid_ = std::exchange(other.pid_, -1);
    output_ = std::move(other.output_);
    host_ = std::move(other.host_);
    context_ = std::move(other.context_);
    text_ = std::move(other.text_);
  }
  return *this;
}

HostLookup::~HostLookup() { kill(); }

void HostLookup::kill() {
  // Negating 0 would signal this program's own group, and negating -1 would signal process 1.
  if (pid_ <= 0)
    return;
  // SIGKILL cannot be caught: the wait that follows is the kernel tearing
  // the process down, not the lookup's own time.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

// Returns true once the output has ended, false when there is nothing more for now. It also
// returns false after 16 reads, at most 64 KiB, to give the caller control back; poll then reports
// the rest as readable at once.
bool HostLookup::readSome() {
  char buf[4096];
  for (int reads = 0; reads < 16; ++reads) {
    const ssize_t n = ::read(output_.get(), buf, sizeof buf);
    if (n > 0) {
      // Output past the limit is still read but dropped, so the child does not block on a full
      // pipe. The size is tested before the append, so the text can exceed the limit by less than
      // one buffer.
      if (text_.size() < kMaxLookupOutput)
        text_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return false;
    return true; // the end, or an error that is as good as one
  }
  return false;
}

Result<std::vector<Endpoint>> HostLookup::finish(std::uint16_t port) {
  // The output can end shortly before the process does, so a child that is still there is killed
  // rather than waited out. Its exit status is not used; the text alone decides.
  if (pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_)
      pid_ = -1;
    else
      kill();
  }
  // Lines of "ADDRESS STREAM|DGRAM|RAW [NAME]"; each address once, for TCP.
  std::vector<Endpoint> endpoints;
  std::istringstream lines(text_);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type;
    fields >> address >> type;
    Endpoint e;
    // The order of the output is kept, and connectTo tries the addresses in that order.
    if (type == "STREAM" && numericEndpoint(address, port, e))
      endpoints.push_back(e);
  }
  if (endpoints.empty())
    return PortError{EHOSTUNREACH, withContext("Unknown host " + host_, context_)};
  return endpoints;
}

PortError HostLookup::timedOut() const {
  return PortError{ETIMEDOUT, withContext("Looking up " + host_ + " took too long", context_)};
}

Result<std::vector<Endpoint>> resolveHost(const std::string &host, std::uint16_t port,
                                          Deadline deadline, const std::string &context,
                                          const std::vector<std::string> &lookup) {
  if (Endpoint e; numericEndpoint(host, port, e))
    return std::vector<Endpoint>{e};
  Result<HostLookup> started = HostLookup::start(host, context, lookup);
  if (!started.ok())
    return started.error();
  HostLookup &running = started.value();
  while (!running.readSome()) {
    pollfd p{running.fd(), POLLIN, 0};
    // Past the deadline the timeout is 0, so output that is already there is still taken.
    const int ready = ::poll(&p, 1, millisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR)
      continue;
    // Returning destroys `started`, which kills and reaps the child.
    if (ready <= 0)
      return running.timedOut();
  }
  return running.finish(port);
}

// EINPROGRESS in `error` is the usual outcome, not a failure: the caller waits until the socket is
// writable and calls finishConnect. An error of 0 means it connected at once and is already set
// up.
ConnectStart beginConnect(const Endpoint &e) {
  ConnectStart started{
      UniqueFd(::socket(e.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)), 0};
  if (!started.fd.valid()) {
    started.error = errno;
    return started;
  }
  if (::connect(started.fd.get(), reinterpret_cast<const sockaddr *>(&e.address), e.length) != 0)
    started.error = errno;
  if (started.error == 0)
    setUpConnected(started.fd.get());
  return started;
}

// Call this only once the socket is writable: SO_ERROR is also 0 while the connect is still under
// way. Writable alone does not mean connected, as a refused connect ends that way too.
int finishConnect(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
    err = errno;
  if (err == 0)
    setUpConnected(fd);
  return err;
}

Result<UniqueFd> connectTo(const RemoteAddress &address, Deadline deadline,
                           const std::string &context) {
  Result<std::vector<Endpoint>> endpoints =
      resolveHost(address.host, address.port, deadline, context);
  if (!endpoints.ok())
    return endpoints.error();

  int lastError = ETIMEDOUT;
  // The list has at least one entry, as finish turns an empty one into an error. The addresses
  // share one deadline: a refused one leaves the rest of the time to the next, a silent one can
  // use it all.
  for (const Endpoint &e : endpoints.value()) {
    ConnectStart c = beginConnect(e);
    int err = c.error;
    if (err == EINPROGRESS) {
      pollfd p{c.fd.get(), POLLOUT, 0};
      int ready = 0;
      while ((ready = ::poll(&p, 1, millisecondsUntil(deadline))) < 0 && errno == EINTR) {
      }
      err = ready == 1 ? finishConnect(c.fd.get()) : ETIMEDOUT;
    }
    // On failure `c` goes out of scope at the end of the round, which closes its socket before the
    // next attempt.
    if (err == 0)
      return std::move(c.fd);
    lastError = err;
    if (Clock::now() >= deadline)
      break;
  }
  return errnoError(lastError, context);
}

} // namespace tervane::port
