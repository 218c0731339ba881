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
#include <thread>

extern char **environ;

namespace tervane::port {

namespace {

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

// A child process leading a process group of its own, killed with the whole
// group (whatever it started) and reaped when this goes out of scope unless
// it has been reaped already.
class Child {
public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  // The exit status once the child has ended before the deadline; -1 if it
  // has not (it is then killed by the destructor).
  int wait(Deadline deadline) {
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
      }
      if (done < 0 && errno != EINTR)
        return -1;
      if (Clock::now() >= deadline)
        return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

private:
  pid_t pid_;
};

// getent from the system's own directories, never through PATH, which
// could name any program.
std::vector<std::string> getentLookup() {
  for (const char *path : {"/usr/bin/getent", "/bin/getent"})
    if (::access(path, X_OK) == 0)
      return {path, "ahosts"};
  return {"/usr/bin/getent", "ahosts"};
}

PortError lookupTimedOut(const std::string &host, const std::string &context) {
  return PortError{ETIMEDOUT, withContext("Looking up " + host + " took too long", context)};
}

} // namespace

Result<std::vector<Endpoint>> resolveHost(const std::string &host, std::uint16_t port,
                                          Deadline deadline, const std::string &context,
                                          const std::vector<std::string> &lookup) {
  if (Endpoint e; numericEndpoint(host, port, e))
    return std::vector<Endpoint>{e};

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0)
    return errnoError(errno, "looking up " + host + ", " + context);
  UniqueFd readEnd(pipeFds[0]);
  UniqueFd writeEnd(pipeFds[1]);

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
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<std::string> args = lookup.empty() ? getentLookup() : lookup;
  args.push_back(host);
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return errnoError(spawned, "looking up " + host + ", " + context);
  Child child(pid);
  writeEnd.reset();

  std::string output;
  char buf[4096];
  for (;;) {
    pollfd p{readEnd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, millisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return lookupTimedOut(host, context);
    const ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
    if (n > 0) {
      // A name has a handful of addresses; more is not an answer to trust.
      if (output.size() < (std::size_t{1} << 16))
        output.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    break;
  }
  const int status = child.wait(deadline);
  if (status < 0)
    return lookupTimedOut(host, context);

  // Lines of "ADDRESS STREAM|DGRAM|RAW [NAME]"; each address once, for TCP.
  std::vector<Endpoint> endpoints;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type;
    fields >> address >> type;
    Endpoint e;
    if (type == "STREAM" && numericEndpoint(address, port, e))
      endpoints.push_back(e);
  }
  if (endpoints.empty())
    return PortError{EHOSTUNREACH, withContext("Unknown host " + host, context)};
  return endpoints;
}

Result<UniqueFd> connectTo(const RemoteAddress &address, Deadline deadline,
                           const std::string &context) {
  Result<std::vector<Endpoint>> endpoints =
      resolveHost(address.host, address.port, deadline, context);
  if (!endpoints.ok())
    return endpoints.error();

  int lastError = ETIMEDOUT;
  for (const Endpoint &e : endpoints.value()) {
    UniqueFd fd(::socket(e.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
      lastError = errno;
      continue;
    }
    int err = 0;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&e.address), e.length) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        pollfd p{fd.get(), POLLOUT, 0};
        int ready = 0;
        while ((ready = ::poll(&p, 1, millisecondsUntil(deadline))) < 0 && errno == EINTR) {
        }
        socklen_t len = sizeof err;
        if (ready != 1)
          err = ETIMEDOUT;
        else if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
          err = errno;
      }
    }
    if (err == 0) {
      // Commands are a few bytes each and wait for their answer.
      const int on = 1;
      (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      // A server that vanishes without a reset (powered off, cable pulled)
      // is noticed within about half a minute.
      const int idle = 10, interval = 5, count = 3;
      (void)::setsockopt(fd.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
      (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
      (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
      (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
      return fd;
    }
    lastError = err;
    if (Clock::now() >= deadline)
      break;
  }
  return errnoError(lastError, context);
}

} // namespace tervane::port
