// The serial port component under faults a user meets: a device another
// program holds, a device the user may not open, device paths that are not
// serial devices at all (none of which may be created, written or handed to
// a shell), and a line held by XON/XOFF flow control from the other end.
#include "port/serial_comm.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/numbered_lines.h"
#include "fakes/pty.h"
#include "port/tty/termios2_linux.h"

namespace tervane::port {
namespace {

using test::Pty;
using test::waitFor;

constexpr std::int16_t kPort = 9;
constexpr const char *kPortVariable = "TERVANE_COM9";

struct MappedPort {
  explicit MappedPort(const std::string &path) { ::setenv(kPortVariable, path.c_str(), 1); }
  ~MappedPort() { ::unsetenv(kPortVariable); }
  MappedPort(const MappedPort &) = delete;
  MappedPort &operator=(const MappedPort &) = delete;
};

Status openPort(SerialComm &comm) {
  if (Status s = comm.SetCommPort(kPort); !s.ok())
    return s;
  return comm.SetPortOpen(true);
}

UniqueFd openSlave(const std::string &path) {
  return UniqueFd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
}

// Whether anything reaches the device side within a short while.
std::string arrivesWithin(Pty &pty, int ms) {
  pollfd p{pty.master(), POLLIN, 0};
  if (::poll(&p, 1, ms) != 1)
    return {};
  return pty.readAvailable();
}

// Another program holds the device: with flock (as picocom does), with the
// tty's exclusive flag (TIOCEXCL, which root's opens pass through), or both.
// A lock belongs to an open of the device, so a second open made here
// stands for the other program's.
TEST(PortFaults, ADeviceAnotherProgramHoldsIsBusyAndNothingReachesIt) {
  struct Holder {
    const char *name;
    bool flock;
    bool exclusive;
  };
  for (const Holder &h : {Holder{"flock", true, false}, Holder{"TIOCEXCL", false, true},
                          Holder{"flock and TIOCEXCL", true, true}}) {
    SCOPED_TRACE(h.name);
    Pty pty;
    ASSERT_TRUE(pty.ok());
    MappedPort mapped(pty.slavePath());
    UniqueFd other = openSlave(pty.slavePath());
    ASSERT_TRUE(other.valid());
    if (h.flock) {
      ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    }
    if (h.exclusive) {
      ASSERT_EQ(::ioctl(other.get(), TIOCEXCL), 0);
    }
    const LineConfig before = readLineConfig(other.get(), "slave").value();

    SerialComm comm;
    ASSERT_TRUE(comm.SetSettings("115200,E,7,2").ok());
    ASSERT_TRUE(comm.SetHandshaking(1).ok());
    Status s = openPort(comm);
    ASSERT_FALSE(s.ok()) << "opened a device another program holds";
    EXPECT_EQ(s.error().number, EBUSY);
    EXPECT_NE(s.error().description.find(pty.slavePath() + " is in use by another program"),
              std::string::npos)
        << s.error().description;
    EXPECT_FALSE(comm.PortOpen().value());
    EXPECT_EQ(comm.watch(), IoWatch{});
    EXPECT_FALSE(comm.SetOutput("x").ok());

    // The other program's line is as it left it, its hold is intact, and
    // nothing was sent on it.
    EXPECT_EQ(readLineConfig(other.get(), "slave").value(), before);
    if (h.exclusive) {
      int exclusive = 0;
      ASSERT_EQ(::ioctl(other.get(), TIOCGEXCL, &exclusive), 0);
      EXPECT_NE(exclusive, 0) << "the failed open took away the other program's hold";
    }
    EXPECT_EQ(arrivesWithin(pty, 50), "");

    // Letting go clears the flag (left set, it would stay with a
    // pseudo-terminal until its master closes, refusing every non-root open).
    if (h.exclusive) {
      ASSERT_EQ(::ioctl(other.get(), TIOCNXCL), 0);
    }
    other.reset();
    EXPECT_TRUE(openPort(comm).ok()) << "free once the other program lets go";
  }
}

// What an open of port 9 by a user without root's rights gives: "opened" or
// "<number>\n<description>". Run as root, a child process gives up its rights
// first; "setuid" when it cannot.
std::string openAsOrdinaryUser() {
  int result[2];
  if (::pipe(result) != 0)
    return "pipe";
  const pid_t child = ::fork();
  if (child < 0)
    return "fork";
  if (child == 0) {
    ::close(result[0]);
    constexpr uid_t kNobody = 65534;
    std::string out = "setuid";
    if (::geteuid() != 0 ||
        (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0)) {
      SerialComm comm;
      Status s = openPort(comm);
      out = s.ok() ? "opened" : std::to_string(s.error().number) + "\n" + s.error().description;
    }
    (void)!::write(result[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(result[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(result[0], buf, sizeof buf)) != 0;)
    if (n > 0)
      got.append(buf, static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  ::close(result[0]);
  int status = 0;
  (void)::waitpid(child, &status, 0);
  return got;
}

// A program killed outright (SIGKILL, a crash) can clear nothing. On a
// pseudo-terminal whose master stays open (socat), anything it left on the
// tty would stay there and lock ordinary users out of the port although no
// program holds it. What holds the port dies with the program; while the
// program lives, the port is busy to everyone.
TEST(PortFaults, AKilledProgramLeavesNothingThatLocksUsersOutOfAPseudoTerminal) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  MappedPort mapped(pty.slavePath());
  ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0666), 0); // any user may open it

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(ready[0]);
    SerialComm comm;
    const char opened = openPort(comm).ok() ? 'y' : 'n';
    (void)!::write(ready[1], &opened, 1);
    for (;;)
      ::pause(); // holds the port until it is killed
  }
  ::close(ready[1]);
  char opened = 0;
  ASSERT_EQ(::read(ready[0], &opened, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(opened, 'y') << "the first program could not open the port";

  const std::string whileHeld = openAsOrdinaryUser();
  ::kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  ASSERT_TRUE(WIFSIGNALED(status));
  if (whileHeld == "setuid")
    GTEST_SKIP() << "cannot give up root rights here";
  EXPECT_EQ(whileHeld.substr(0, whileHeld.find('\n')), std::to_string(EBUSY)) << whileHeld;
  EXPECT_NE(whileHeld.find(pty.slavePath() + " is in use by another program, TERVANE_COM9"),
            std::string::npos)
      << whileHeld;

  EXPECT_EQ(openAsOrdinaryUser(), "opened") << "locked out after the holder was killed";
}

// The user may not open the device. Run as root, a child process gives up
// its rights first; otherwise the device is made unreadable to its owner.
TEST(PortFaults, PermissionDeniedSaysSoAndNamesTheDialoutGroup) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  MappedPort mapped(pty.slavePath());
  ASSERT_EQ(::chmod(pty.slavePath().c_str(), ::geteuid() == 0 ? 0600 : 0), 0);

  int number = 0;
  std::string description;
  if (::geteuid() != 0) {
    SerialComm comm;
    Status s = openPort(comm);
    ASSERT_FALSE(s.ok());
    number = s.error().number;
    description = s.error().description;
  } else {
    const std::string got = openAsOrdinaryUser();
    if (got == "setuid")
      GTEST_SKIP() << "cannot give up root rights here";
    ASSERT_NE(got, "opened") << "an unprivileged user opened a device only root may open";
    const std::size_t newline = got.find('\n');
    ASSERT_NE(newline, std::string::npos) << got;
    number = std::stoi(got.substr(0, newline));
    description = got.substr(newline + 1);
  }
  EXPECT_EQ(number, EACCES);
  for (const std::string &part : {std::string("Permission denied"), pty.slavePath(),
                                  std::string(kPortVariable), std::string("dialout group")})
    EXPECT_NE(description.find(part), std::string::npos) << description;
  EXPECT_EQ(arrivesWithin(pty, 50), "");
}

// Watches a directory for anything done to the entries in it.
class DirectoryWatch {
public:
  explicit DirectoryWatch(const std::string &dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_.valid())
      ok_ = ::inotify_add_watch(fd_.get(), dir.c_str(), IN_ALL_EVENTS) >= 0;
  }
  bool ok() const { return ok_; }

  // "<event> <name>" for each event since the last call.
  std::vector<std::string> events() {
    std::vector<std::string> seen;
    alignas(inotify_event) char buf[8192];
    for (ssize_t n; (n = ::read(fd_.get(), buf, sizeof buf)) > 0;) {
      for (char *p = buf; p < buf + n;) {
        const auto *e = reinterpret_cast<const inotify_event *>(p);
        const std::string name = e->len ? e->name : ".";
        for (const auto &[bit, what] : kNames)
          if (e->mask & bit)
            seen.push_back(std::string(what) + " " + name);
        p += sizeof(inotify_event) + e->len;
      }
    }
    return seen;
  }

private:
  static constexpr std::pair<std::uint32_t, const char *> kNames[] = {
      {IN_CREATE, "create"},       {IN_OPEN, "open"},     {IN_MODIFY, "modify"},
      {IN_CLOSE_WRITE, "written"}, {IN_ATTRIB, "attrib"}, {IN_DELETE, "delete"},
      {IN_MOVED_TO, "moved-in"},   {IN_ACCESS, "read"},
  };
  UniqueFd fd_;
  bool ok_ = false;
};

// Paths that are not serial devices are refused before anything is done to
// them: nothing is created, opened for writing, truncated or given to a
// shell. A device node that is not a terminal may be looked at, read-only.
TEST(PortFaults, PathsThatAreNotSerialDevicesAreNeverWrittenCreatedOrRun) {
  char dirTemplate[] = "/tmp/tervane-paths-XXXXXX";
  ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const std::string file = dir + "/file";
  { std::ofstream(file) << "keep me"; }
  ASSERT_EQ(::mkdir((dir + "/dir").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir + "/gone").c_str(), (dir + "/dangling").c_str()), 0);
  // A node of the null device of its own, so that no other program's use of
  // /dev/null shows in the watch.
  const bool haveNode = ::mknod((dir + "/null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  DirectoryWatch watch(dir);
  ASSERT_TRUE(watch.ok());
  (void)watch.events();

  struct Case {
    std::string path;
    int number;
    bool mayOpenForReading;
  };
  std::vector<Case> cases = {
      {file, ENOTTY, false},
      {dir + "/dir", EISDIR, false},
      {dir + "/missing", ENOENT, false},
      {dir + "/dangling", ENOENT, false},
      {dir + "/$(touch " + dir + "/ran)", ENOENT, false},
      {dir + "/x`touch " + dir + "/ran`;touch " + dir + "/ran #", ENOENT, false},
  };
  if (haveNode)
    cases.push_back({dir + "/null", ENOTTY, true});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    MappedPort mapped(c.path);
    SerialComm comm;
    Status s = openPort(comm);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().number, c.number) << s.error().description;
    EXPECT_FALSE(comm.PortOpen().value());
    for (const std::string &event : watch.events()) {
      const bool readOnlyLook = event.rfind("open ", 0) == 0 || event.rfind("read ", 0) == 0;
      EXPECT_TRUE(c.mayOpenForReading && readOnlyLook) << event;
    }
  }
  if (!haveNode)
    std::printf("no device node of our own could be made here; that case was left out\n");

  struct stat st {};
  EXPECT_NE(::lstat((dir + "/missing").c_str(), &st), 0) << "a missing device was created";
  EXPECT_NE(::lstat((dir + "/gone").c_str(), &st), 0) << "a link's target was created";
  EXPECT_NE(::lstat((dir + "/ran").c_str(), &st), 0) << "the device path went to a shell";
  std::stringstream content;
  content << std::ifstream(file).rdbuf();
  EXPECT_EQ(content.str(), "keep me");

  for (const char *name : {"/file", "/dangling", "/null", "/ran"})
    ::unlink((dir + name).c_str());
  ::rmdir((dir + "/dir").c_str());
  ::rmdir(dir.c_str());
}

// XON/XOFF chosen, and the other end sends XOFF: what is sent waits, the
// line keeps receiving, nothing spins, and XON lets the whole of it through
// in order. Closing while the line is held returns at once.
TEST(PortFaults, OutputHeldByXoffWaitsAndArrivesWholeOnXon) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  MappedPort mapped(pty.slavePath());
  SerialComm comm;
  ASSERT_TRUE(comm.SetHandshaking(1).ok());
  ASSERT_TRUE(openPort(comm).ok());

  // XOFF, then a byte whose arrival shows that XOFF has been acted on.
  ASSERT_TRUE(pty.write("\x13z"));
  std::string received;
  while (received.size() < 1 && waitFor(comm.watch().fd, POLLIN)) {
    comm.onReadable();
    received += comm.Input().value();
  }
  ASSERT_EQ(received, "z") << "the flow-control character is the line's, not the user's";

  const std::string command = tervane::test::numberedBytes(std::size_t{512} << 10, " line\r\n");
  ASSERT_TRUE(comm.SetOutput(command).ok());
  EXPECT_TRUE(comm.watch().write);
  // A held line must not look writable, or the loop would spin on it.
  pollfd writable{comm.watch().fd, POLLOUT, 0};
  EXPECT_EQ(::poll(&writable, 1, 0), 0);
  EXPECT_EQ(arrivesWithin(pty, 200), "") << "sent through XOFF";

  ASSERT_TRUE(pty.write("still receiving"));
  received.clear();
  while (received.size() < 15 && waitFor(comm.watch().fd, POLLIN)) {
    comm.onReadable();
    received += comm.Input().value();
  }
  EXPECT_EQ(received, "still receiving");

  ASSERT_TRUE(pty.write("\x11"));
  std::string got;
  while (got.size() < command.size()) {
    pollfd p[2] = {{pty.master(), POLLIN, 0}, {comm.watch().fd, POLLOUT, 0}};
    const nfds_t n = comm.watch().write ? 2 : 1;
    ASSERT_GT(::poll(p, n, Pty::kPatienceMs), 0) << "stuck after " << got.size();
    got += pty.readAvailable();
    if (n == 2 && (p[1].revents & POLLOUT))
      comm.onWritable();
  }
  EXPECT_TRUE(got == command) << "received " << got.size() << " of " << command.size();
  EXPECT_TRUE(comm.PortOpen().value());

  // Held again with a long command waiting: closing does not wait for it.
  ASSERT_TRUE(pty.write("\x13z"));
  received.clear();
  while (received.size() < 1 && waitFor(comm.watch().fd, POLLIN)) {
    comm.onReadable();
    received += comm.Input().value();
  }
  ASSERT_TRUE(comm.SetOutput(command).ok());
  ASSERT_TRUE(comm.watch().write);
  EXPECT_TRUE(comm.SetPortOpen(false).ok());
  EXPECT_EQ(comm.watch(), IoWatch{});
  EXPECT_TRUE(openPort(comm).ok()) << "the device is free again";
}

} // namespace
} // namespace tervane::port
