// The log of received text: what each tick took from the component goes to
// the file as it came, at once, across Close and Open Connection; an existing
// file is appended to; a file that cannot be opened or written is reported
// once, naming it and the reason, and leaves the incoming area and the error
// text as they would be without a log; and a program killed outright has
// logged at least all that reached the area.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "link_fixture.h"
#include "port/comm_events.h"

namespace tervane::link {
void PrintTo(const LogError &e, std::ostream *os) { *os << e.number << " \"" << e.message << '"'; }
} // namespace tervane::link

using namespace tervane;
using link::LogError;
using link::ReceivedLog;

namespace {

using ReceivedLogTest = link::test::LinkFixture;

// A private folder, removed with everything in it.
class TempDir {
public:
  TempDir() {
    char dir[] = "/tmp/tervane-log-XXXXXX";
    if (::mkdtemp(dir) != nullptr)
      path_ = dir;
  }
  ~TempDir() {
    if (path_.empty())
      return;
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  bool ok() const { return !path_.empty(); }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

std::string contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The text of tick i of a flood: firmware-like lines with colour codes, all
// three kinds of line end (a CR LF pair now and then split across ticks), a
// character outside ASCII, and now and then a long stretch with no break.
std::string piece(std::uint32_t i) {
  std::string text = "\x1b[3" + std::to_string(i % 8) + "m[" + std::to_string(i) + "]\x1b[0m ";
  text += i % 3 == 0 ? "temp=21.5°C\r\n" : i % 3 == 1 ? "ok\r" : "boot\n";
  if (i % 7 == 0)
    text += "tail\r"; // the LF arrives at the start of the next tick
  if (i % 7 == 1)
    text.insert(0, "\n");
  if (i % 97 == 0)
    text += std::string(40'000 + i % 13, static_cast<char>('a' + i % 26));
  return text;
}

std::string reason(int number) { return std::strerror(number); }

} // namespace

TEST_F(ReceivedLogTest, AFloodIsLoggedByteForByteAsItCameAcrossCloseAndOpen) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir / "flood.log";
  serial.Load();
  serial.OpenConnection();
  ASSERT_EQ(serial.startLog(path), std::nullopt);
  EXPECT_TRUE(serial.logging());

  std::string sent;
  link::LineBreakFolder folder;
  std::string shown;
  constexpr std::uint32_t kTicks = 5000;
  for (std::uint32_t i = 0; i < kTicks; ++i) {
    if (i == kTicks / 2) {
      serial.CloseConnection();
      ASSERT_FALSE(comm.open);
      serial.OpenConnection();
      ASSERT_TRUE(comm.open);
      folder.reset(); // the area folds each session afresh
    }
    comm.received = piece(i);
    sent += comm.received;
    shown += fakes::withoutNotes(folder.fold(comm.received));
    serial.Tick();
  }
  // Bytes that were not UTF-8 come from the port as their escapes, and go
  // to the log as they came.
  comm.received = "caf\xED\xB3\xA9\xED\xB2\x80\r\n";
  sent += "caf\xE9\x80\r\n";
  shown += "caf\xED\xB3\xA9\xED\xB2\x80\n";
  serial.Tick();

  const std::string logged = contents(path);
  ASSERT_EQ(logged.size(), sent.size());
  EXPECT_TRUE(logged == sent) << "the log differs from what was sent";
  EXPECT_TRUE(controls.incoming == shown) << "the area shows other text with a log";
  EXPECT_EQ(serial.takeLogFailure(), std::nullopt);
  EXPECT_TRUE(serial.logging());

  serial.stopLog();
  EXPECT_FALSE(serial.logging());
  comm.received = "after the log stopped\r\n";
  serial.Tick();
  EXPECT_EQ(contents(path).size(), sent.size());
  EXPECT_EQ(controls.incoming, shown + "after the log stopped\n");
}

TEST_F(ReceivedLogTest, AnExistingFileIsAppendedToAndANewOneTakesTheUmask) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string existing = dir / "existing.log";
  put(existing, "yesterday\r\n");
  ASSERT_EQ(serial.startLog(existing), std::nullopt);
  comm.received = "today\r\n";
  serial.Tick();
  // Stopped and started again on the same file, it still appends.
  serial.stopLog();
  ASSERT_EQ(serial.startLog(existing), std::nullopt);
  comm.received = "\x1b[1mlater\x1b[0m";
  serial.Tick();
  EXPECT_EQ(contents(existing), "yesterday\r\ntoday\r\n\x1b[1mlater\x1b[0m");

  const mode_t before = ::umask(027);
  const std::string fresh = dir / "fresh.log";
  const auto failed = serial.startLog(fresh);
  ::umask(before);
  ASSERT_EQ(failed, std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  comm.received = "new";
  serial.Tick();
  EXPECT_EQ(contents(fresh), "new");
  EXPECT_EQ(contents(existing), "yesterday\r\ntoday\r\n\x1b[1mlater\x1b[0m")
      << "a second start must leave the first file";
}

// /dev/full takes the open and fails every write with ENOSPC, as a full file
// system does.
TEST_F(ReceivedLogTest, AFailedWriteStopsTheLogAndIsReportedOnceLeavingTheWindowAlone) {
  serial.Load();
  serial.OpenConnection();
  ASSERT_TRUE(comm.open);
  ASSERT_EQ(serial.startLog("/dev/full"), std::nullopt);
  comm.received = "\x1b[31mpanic\x1b[0m\r\n";
  serial.Tick();
  EXPECT_EQ(controls.incoming, "\x1b[31mpanic\x1b[0m\n");
  EXPECT_EQ(state.strSerialLastError, "");
  EXPECT_EQ(controls.errorLabel, "No errors");
  EXPECT_FALSE(serial.logging());
  EXPECT_EQ(serial.takeLogFailure(),
            (LogError{ENOSPC, "Logging stopped: /dev/full: " + reason(ENOSPC)}));
  EXPECT_EQ(serial.takeLogFailure(), std::nullopt) << "reported twice";

  comm.received = "more\r\n";
  serial.Tick();
  EXPECT_EQ(serial.takeLogFailure(), std::nullopt) << "a stopped log was written again";
  EXPECT_EQ(controls.incoming, "\x1b[31mpanic\x1b[0m\nmore\n");
  EXPECT_EQ(controls.errorLabel, "No errors");
}

// A file that may grow no further takes part of a write (the kernel writes up
// to the limit), then refuses the rest: the part is kept and the refusal
// stops the log. Run in a child, which alone has the limit.
TEST(ReceivedLogLimits, APartialWriteIsContinuedUntilTheFileRefusesTheRest) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir / "limited.log";
  const std::string text(3000, 'x');
  constexpr rlim_t kLimit = 1000;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN); // EFBIG instead of death
    const rlimit limit{kLimit, kLimit};
    ReceivedLog log;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || log.open(path))
      ::_exit(2);
    const auto failed = log.write(text);
    const bool expected = failed && failed->number == EFBIG && !log.isOpen() &&
                          failed->message == "Logging stopped: " + path + ": " + reason(EFBIG) &&
                          !log.write("again");
    ::_exit(expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the refusal after the partial write was not reported";
  EXPECT_EQ(contents(path), text.substr(0, kLimit));
}

// What an open as an ordinary user gives. Run as root, a child gives up its
// rights first (root may write into any folder); nullopt when it cannot.
std::optional<int> openAsOrdinaryUser(const std::string &path) {
  if (::geteuid() != 0) {
    ReceivedLog log;
    auto failed = log.open(path);
    return failed ? failed->number : 0;
  }
  const pid_t child = ::fork();
  if (child < 0)
    return std::nullopt;
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      ::_exit(255);
    ReceivedLog log;
    auto failed = log.open(path);
    ::_exit(failed ? failed->number : 0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
    return std::nullopt;
  return WEXITSTATUS(status);
}

TEST_F(ReceivedLogTest, AFileThatCannotBeOpenedIsReportedAndLeavesTheLogAsItWas) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string running = dir / "running.log";
  ASSERT_EQ(serial.startLog(running), std::nullopt);
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::string path;
    int number;
  };
  const Case cases[] = {
      {dir.path(), EISDIR},
      {dir / "missing/folder.log", ENOENT},
      // With no reader a FIFO would hold the window at the open.
      {fifo, ENXIO},
  };
  std::string expected;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(serial.startLog(c.path),
              (LogError{c.number, "Cannot log to " + c.path + ": " + reason(c.number)}));
    EXPECT_TRUE(serial.logging());
    comm.received = c.path + "\r\n";
    expected += comm.received;
    serial.Tick();
    EXPECT_EQ(serial.takeLogFailure(), std::nullopt);
  }
  EXPECT_EQ(contents(running), expected) << "a failed start disturbed the running log";
  EXPECT_EQ(state.strSerialLastError, "");

  // A folder the user may not write into.
  const std::string readOnly = dir / "read-only";
  ASSERT_EQ(::mkdir(readOnly.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const auto number = openAsOrdinaryUser(readOnly + "/capture.log");
  if (!number)
    GTEST_SKIP() << "cannot give up root rights here";
  EXPECT_EQ(*number, EACCES);
  EXPECT_FALSE(std::filesystem::exists(readOnly + "/capture.log"));
}

// A child runs the link with a log and says after each tick that the area has
// that tick's text; killed outright in mid-flood, it must have logged at
// least everything it said, and nothing but what it was sent.
TEST(ReceivedLogKilled, HoldsEverythingThatReachedTheArea) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir / "killed.log";
  int progress[2];
  ASSERT_EQ(::pipe(progress), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(progress[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    link::SerialState state;
    fakes::FakeComm comm;
    fakes::FakeControls controls;
    link::SerialLink serial{state, comm, controls};
    if (serial.startLog(path))
      ::_exit(1);
    for (std::uint32_t i = 0; i < 10'000'000; ++i) {
      comm.received = piece(i);
      serial.Tick();
      if (controls.incoming.empty() || ::write(progress[1], &i, sizeof i) != sizeof i)
        ::_exit(1);
      controls.incoming.clear(); // what was shown is told; keep the child small
    }
    ::_exit(0);
  }
  ::close(progress[1]);

  std::uint32_t last = 0;
  bool any = false;
  auto readProgress = [&] {
    std::uint32_t i = 0;
    for (;;) {
      const ssize_t n = ::read(progress[0], &i, sizeof i);
      if (n == sizeof i) {
        last = i;
        any = true;
        return true;
      }
      if (n < 0 && errno == EINTR)
        continue;
      return false;
    }
  };
  while (readProgress() && last < 3000) {
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // What it said before it died counts too.
  while (readProgress()) {
  }
  ::close(progress[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
  ASSERT_TRUE(any);

  std::string shown;
  for (std::uint32_t i = 0; i <= last; ++i)
    shown += piece(i);
  const std::string logged = contents(path);
  ASSERT_GE(logged.size(), shown.size()) << "ticks " << last << " and before reached the area";
  EXPECT_TRUE(logged.compare(0, shown.size(), shown) == 0) << "the log is not what was sent";
  EXPECT_TRUE((shown + piece(last + 1)).compare(0, logged.size(), logged) == 0)
      << "the log holds more than was sent";
}

// A device that goes away and comes back leaves its gap in the log as lines
// of their own, with what it held from before the loss logged before them.
TEST_F(ReceivedLogTest, AGapIsLoggedAsLinesOfItsOwnBetweenWhatCameBeforeAndAfter) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir / "gap.log";
  serial.setClock([] { return std::chrono::system_clock::time_point{}; });
  const std::string at = link::clockText(std::chrono::system_clock::time_point{});
  comm.OnComm = [this] { serial.OnComm(); };
  serial.Load();
  serial.OpenConnection();
  ASSERT_EQ(serial.startLog(path), std::nullopt);
  comm.received = "boot\r\nhalf a li";
  serial.Tick();
  comm.received = "ne";
  comm.open = false;
  comm.raise(port::kEventDeviceLost);
  comm.raise(port::kEventDeviceReturned);
  ASSERT_TRUE(comm.open);
  comm.received = "again\r\n";
  serial.Tick();
  EXPECT_EQ(contents(path), "boot\r\nhalf a line\nCOM1 disconnected " + at + "\nCOM1 open again " +
                                at + "\nagain\r\n");
}
