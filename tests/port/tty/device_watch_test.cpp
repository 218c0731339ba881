// The watch on a device path, with real inotify on folders the test makes and
// on /dev/pts. inotify queues an event before the call that caused it
// returns, so whether the descriptor is readable is asked without waiting;
// only the retry pause, a timer, is waited for.
#include "port/tty/device_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "fakes/pty.h"

namespace tervane::port {
namespace {

namespace fs = std::filesystem;

bool readable(int fd, int waitMs = 0) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, waitMs) == 1 && (p.revents & POLLIN) != 0;
}

class DeviceWatchTest : public ::testing::Test {
protected:
  void SetUp() override {
    char dir[] = "/tmp/tervane-watch-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root = fs::canonical(dir);
  }
  void TearDown() override { fs::remove_all(root); }

  static void touch(const fs::path &file) { std::ofstream(file) << "node\n"; }

  std::unique_ptr<DeviceWatch> watch(const fs::path &path,
                                     RetrySchedule schedule = RetrySchedule()) {
    Result<DeviceWatch> w = DeviceWatch::start(path.string(), schedule);
    if (!w.ok()) {
      ADD_FAILURE() << w.error().description;
      return nullptr;
    }
    return std::make_unique<DeviceWatch>(std::move(w.value()));
  }

  // Whether the descriptor has news now, and what onReadable() makes of it;
  // after it the descriptor must be drained.
  static bool woken(DeviceWatch &w) {
    if (!readable(w.fd()))
      return false;
    const bool tryNow = w.onReadable();
    EXPECT_FALSE(readable(w.fd())) << "the news was not all taken";
    return tryNow;
  }

  static std::vector<std::string> strings(std::initializer_list<fs::path> paths) {
    std::vector<std::string> out;
    for (const fs::path &p : paths)
      out.push_back(p.string());
    return out;
  }

  fs::path root;
};

TEST_F(DeviceWatchTest, ANodeAppearingIsWorthAnOpenItsNeighboursAreNot) {
  const fs::path node = root / "ttyACM0";
  auto w = watch(node);
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->present());
  EXPECT_EQ(w->ioWatch(), (IoWatch{w->fd(), true, false, false}));
  EXPECT_FALSE(readable(w->fd())) << "nothing happened, so nothing wakes the loop";

  touch(root / "ttyACM1");
  ASSERT_TRUE(readable(w->fd()));
  EXPECT_FALSE(w->onReadable()) << "another node in the folder";
  EXPECT_FALSE(readable(w->fd()));

  touch(node);
  EXPECT_TRUE(w->present());
  EXPECT_TRUE(woken(*w));
  EXPECT_FALSE(readable(w->fd()));
}

// udev sets the owner and mode after the kernel made the node; that is when
// it opens for a user in the dialout group.
TEST_F(DeviceWatchTest, AnAttributeChangeIsWorthAnOpenAndTheNodeGoingIsNot) {
  const fs::path node = root / "ttyUSB0";
  touch(node);
  auto w = watch(node);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->present());
  EXPECT_FALSE(readable(w->fd()));

  touch(root / "ttyUSB1");
  ASSERT_TRUE(readable(w->fd()));
  EXPECT_FALSE(w->onReadable()) << "another node in the folder, with this one there";

  ASSERT_EQ(::chmod(node.c_str(), 0660), 0);
  EXPECT_TRUE(woken(*w));

  fs::remove(node);
  ASSERT_TRUE(readable(w->fd()));
  EXPECT_FALSE(w->onReadable());
  EXPECT_FALSE(w->present());
}

// socat link= makes a new link and renames it over the old one; a socat that
// is killed removes its link, and the next makes it again.
TEST_F(DeviceWatchTest, ALinkReplacedIsFollowedToWhereItPointsNow) {
  fs::create_directories(root / "links");
  fs::create_directories(root / "old");
  fs::create_directories(root / "new");
  const fs::path link = root / "links/ttyV0";
  touch(root / "old/pts1");
  fs::create_symlink("../old/pts1", link);

  auto w = watch(link);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->present());
  EXPECT_FALSE(w->pathMadeSince());
  EXPECT_EQ(w->chain(), strings({link, root / "old/pts1"}));
  EXPECT_EQ(w->watchedFolders(), strings({root / "links", root / "old"}));

  fs::create_symlink(root / "new/pts2", root / "links/ttyV0.tmp");
  EXPECT_FALSE(woken(*w)) << "a neighbour";
  EXPECT_FALSE(w->pathMadeSince()) << "a neighbour";
  ASSERT_EQ(std::rename((root / "links/ttyV0.tmp").c_str(), link.c_str()), 0);
  ASSERT_TRUE(readable(w->fd()));
  EXPECT_FALSE(w->onReadable()) << "the new link points at nothing yet";
  EXPECT_TRUE(w->pathMadeSince()) << "renamed over";
  EXPECT_EQ(w->chain(), strings({link, root / "new/pts2"}));
  EXPECT_EQ(w->watchedFolders(), strings({root / "links", root / "new"}));

  ASSERT_EQ(::chmod((root / "old/pts1").c_str(), 0600), 0);
  EXPECT_FALSE(woken(*w)) << "the old target is not watched any more";

  touch(root / "new/pts2");
  EXPECT_TRUE(woken(*w));

  fs::remove(link);
  EXPECT_FALSE(woken(*w));
  EXPECT_FALSE(w->present());
  EXPECT_FALSE(w->pathMadeSince()) << "removed";
  fs::create_symlink(root / "old/pts1", link);
  EXPECT_TRUE(woken(*w));
  EXPECT_TRUE(w->pathMadeSince()) << "made again";
  EXPECT_EQ(w->chain(), strings({link, root / "old/pts1"}));
}

TEST_F(DeviceWatchTest, AChainOfLinksIsWatchedLinkByLink) {
  for (const char *folder : {"a", "b", "c", "d"})
    fs::create_directories(root / folder);
  touch(root / "c/node");
  fs::create_symlink("../b/middle", root / "a/port");
  fs::create_symlink(root / "c/node", root / "b/middle");

  auto w = watch(root / "a/port");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->chain(), strings({root / "a/port", root / "b/middle", root / "c/node"}));
  EXPECT_EQ(w->watchedFolders(), strings({root / "a", root / "b", root / "c"}));

  touch(root / "d/other");
  fs::create_symlink("../d/other", root / "b/middle.tmp");
  ASSERT_EQ(std::rename((root / "b/middle.tmp").c_str(), (root / "b/middle").c_str()), 0);
  EXPECT_TRUE(woken(*w)) << "the middle link now leads to a node that is there";
  EXPECT_EQ(w->chain(), strings({root / "a/port", root / "b/middle", root / "d/other"}));
  EXPECT_EQ(w->watchedFolders(), strings({root / "a", root / "b", root / "d"}));

  ASSERT_EQ(::chmod((root / "d/other").c_str(), 0600), 0);
  EXPECT_TRUE(woken(*w));
}

// udev removes /dev/serial/by-id with its last link and makes it again with
// the next; the watch waits in the nearest folder that is there.
TEST_F(DeviceWatchTest, MissingFoldersAreWaitedForFromTheFolderAbove) {
  const fs::path node = root / "serial/by-id/usb-board-if00";
  auto w = watch(node);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->watchedFolders(), strings({root}));

  touch(root / "unrelated");
  EXPECT_FALSE(woken(*w));

  fs::create_directory(root / "serial");
  EXPECT_FALSE(woken(*w));
  EXPECT_EQ(w->watchedFolders(), strings({root / "serial"}));

  // Made together before the watch looks: it moves down and finds the node.
  fs::create_directory(root / "serial/by-id");
  touch(node);
  EXPECT_TRUE(woken(*w));
  EXPECT_EQ(w->watchedFolders(), strings({root / "serial/by-id"}));

  fs::remove_all(root / "serial");
  ASSERT_TRUE(readable(w->fd()));
  EXPECT_FALSE(w->onReadable());
  EXPECT_EQ(w->watchedFolders(), strings({root}));

  fs::create_directories(root / "serial/by-id");
  touch(node);
  EXPECT_TRUE(woken(*w));
}

// A node that is there but did not open is tried again when the pause runs
// out; until then nothing wakes the loop.
TEST_F(DeviceWatchTest, ARetryPauseWakesTheLoopOnlyWhenItRunsOut) {
  const fs::path node = root / "ttyACM0";
  touch(node);

  auto patient = watch(node, RetrySchedule(std::chrono::hours{1}, std::chrono::hours{1}));
  ASSERT_TRUE(patient);
  patient->retryLater();
  EXPECT_FALSE(readable(patient->fd()));

  auto w = watch(node);
  ASSERT_TRUE(w);
  for (int attempt = 0; attempt < 3; ++attempt) {
    w->retryLater();
    ASSERT_TRUE(readable(w->fd(), test::Pty::kPatienceMs)) << "retry " << attempt;
    EXPECT_TRUE(w->onReadable());
    EXPECT_FALSE(readable(w->fd()));
  }

  EXPECT_EQ(w->schedule().taken(), 3);
  ASSERT_EQ(::chmod(node.c_str(), 0600), 0);
  EXPECT_TRUE(woken(*w));
  EXPECT_EQ(w->schedule().taken(), 0) << "a change starts the pauses again from the shortest";

  fs::remove(node);
  EXPECT_FALSE(woken(*w));
  w->retryLater();
  ASSERT_TRUE(readable(w->fd(), test::Pty::kPatienceMs));
  EXPECT_FALSE(w->onReadable()) << "the pause ran out, but there is nothing to open";
}

// A pseudo-terminal's slave appears in /dev/pts when it is made. Its number
// is the lowest free one: the test frees one, watches it and makes a new
// pseudo-terminal, which takes it unless another program does first (one that
// may close it again at any time); then it tries again.
TEST_F(DeviceWatchTest, APseudoTerminalAppearingInDevPtsIsSeen) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::string freed;
    {
      test::Pty first;
      ASSERT_TRUE(first.ok());
      freed = first.slavePath();
    }
    auto w = watch(freed);
    ASSERT_TRUE(w) << "/dev/pts cannot be watched";
    EXPECT_EQ(w->watchedFolders(), std::vector<std::string>{"/dev/pts"});
    if (w->present())
      continue; // taken again already
    test::Pty second;
    ASSERT_TRUE(second.ok());
    if (second.slavePath() != freed)
      continue; // another program took it between: try again with one held here
    EXPECT_TRUE(readable(w->fd())) << freed;
    EXPECT_TRUE(w->onReadable()) << freed;
    return;
  }
  GTEST_SKIP() << "the freed pseudo-terminal number was never made again";
}

} // namespace
} // namespace tervane::port
