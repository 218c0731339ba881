#include "port/tty/device_watch.h"

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "port/timer_fd.h"

namespace tervane::port {

namespace fs = std::filesystem;

namespace {

// As many links as the kernel follows in one path lookup.
constexpr int kMostLinks = 40;
// Passes of follow() before it settles for what it has: each pass after the
// first only runs when a link or folder changed during the one before.
constexpr int kMostPasses = 8;
// inotify reads per wake-up; whatever is left keeps the descriptor readable.
constexpr int kReadsPerWake = 16;

// The node appearing (made, or renamed into place), going, or changing its
// owner or mode; the watched folder itself going.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                        IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

PortError watchError(int err, const std::string &what) {
  std::string text = std::strerror(err);
  if (err == ENOSPC)
    text = "The user's inotify watches are used up (fs.inotify.max_user_watches)";
  else if (err == EMFILE)
    text = "The user's inotify instances are used up (fs.inotify.max_user_instances)";
  return PortError{err, text + " (" + what + ")"};
}

bool isFolder(const fs::path &p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isLink(const fs::path &p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The folder with the symbolic links on its way resolved, as inotify sees it.
fs::path realFolder(const fs::path &p) {
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(p.c_str(), nullptr),
                                                         &std::free);
  return real ? fs::path(real.get()) : p;
}

// Where the path leads, link by link, and what to watch on the way.
struct Route {
  std::vector<std::string> chain;
  std::map<std::string, std::set<std::string>> interest; // folder -> names
  std::string ownFolder; // where the path's own entry is, when that folder is there
  std::string ownName;
};

Route route(const std::string &path) {
  Route r;
  std::error_code ec;
  fs::path at = fs::absolute(path, ec).lexically_normal();
  if (ec)
    return r;
  for (int hop = 0; hop <= kMostLinks; ++hop) {
    r.chain.push_back(at.string());
    const fs::path name = at.filename();
    if (name.empty())
      break;
    // The nearest folder that exists, and the name in it on the way down.
    fs::path folder = at.parent_path();
    fs::path child = name;
    while (!isFolder(folder) && folder != folder.root_path()) {
      child = folder.filename();
      folder = folder.parent_path();
    }
    const fs::path real = realFolder(folder);
    r.interest[real.string()].insert(child.string());
    if (hop == 0 && folder == at.parent_path()) {
      r.ownFolder = real.string();
      r.ownName = name.string();
    }
    if (folder != at.parent_path() || !isLink(at))
      break;
    const fs::path target = fs::read_symlink(at, ec);
    if (ec)
      break;
    // A relative target is taken from the folder the link is in, as the
    // kernel does.
    at = (target.is_absolute() ? target : real / target).lexically_normal();
  }
  return r;
}

} // namespace

DeviceWatch::DeviceWatch(std::string path, RetrySchedule schedule)
    : path_(std::move(path)), schedule_(schedule) {}

Result<DeviceWatch> DeviceWatch::start(const std::string &path, RetrySchedule schedule) {
  DeviceWatch w(path, schedule);
  w.epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!w.epoll_.valid())
    return watchError(errno, "epoll_create1");
  w.inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!w.inotify_.valid())
    return watchError(errno, "inotify_init1");
  w.timer_.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!w.timer_.valid())
    return watchError(errno, "timerfd_create");
  for (const UniqueFd *fd : {&w.inotify_, &w.timer_}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd->get();
    if (::epoll_ctl(w.epoll_.get(), EPOLL_CTL_ADD, fd->get(), &ev) != 0)
      return watchError(errno, "epoll_ctl");
  }
  if (Status s = w.follow(); !s.ok())
    return s.error();
  return Result<DeviceWatch>(std::move(w));
}

Status DeviceWatch::restart(const std::string &path) {
  stop();
  path_ = path;
  schedule_.restart();
  return follow();
}

void DeviceWatch::stop() {
  for (const auto &[wd, folder] : folders_)
    ::inotify_rm_watch(inotify_.get(), wd);
  folders_.clear();
  // What was queued, the kernel's word on the watches just removed among it,
  // is about nothing watched now.
  (void)takeEvents();
  chain_.clear();
  ownFolder_.clear();
  ownName_.clear();
  pathMade_ = false;
  disarmTimerFd(timer_.get());
}

bool DeviceWatch::present() const {
  struct stat st {};
  return ::stat(path_.c_str(), &st) == 0;
}

Status DeviceWatch::follow() {
  Status result = Ok{};
  for (int pass = 0; pass < kMostPasses; ++pass) {
    Route r = route(path_);
    Interest watched;
    for (const auto &[wd, folder] : folders_)
      watched[folder.path].insert(folder.names.begin(), folder.names.end());
    const bool settled = r.interest == watched;
    chain_ = std::move(r.chain);
    ownFolder_ = std::move(r.ownFolder);
    ownName_ = std::move(r.ownName);
    if (settled)
      break;
    result = rewatch(r.interest);
  }
  return result;
}

Status DeviceWatch::rewatch(const Interest &interest) {
  Status result = Ok{};
  std::map<int, Folder> next;
  for (const auto &[folder, names] : interest) {
    const int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), kFolderEvents);
    if (wd < 0) {
      if (result.ok())
        result = watchError(errno, "watching " + folder + " for " + path_);
      continue;
    }
    // Two paths of one folder share its watch descriptor.
    Folder &f = next[wd];
    f.path = folder;
    f.names.insert(names.begin(), names.end());
  }
  for (const auto &[wd, folder] : folders_)
    if (next.find(wd) == next.end())
      ::inotify_rm_watch(inotify_.get(), wd);
  folders_ = std::move(next);
  return result;
}

bool DeviceWatch::takeEvents() {
  bool changed = false;
  alignas(inotify_event) char buf[4096];
  for (int i = 0; i < kReadsPerWake; ++i) {
    const ssize_t n = ::read(inotify_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event e{};
      std::memcpy(&e, buf + at, sizeof e);
      const char *name = buf + at + sizeof e;
      at += static_cast<ssize_t>(sizeof e + e.len);
      if (e.mask & IN_Q_OVERFLOW) {
        changed = true; // events were lost: look again
        continue;
      }
      const auto f = folders_.find(e.wd);
      if (f == folders_.end())
        continue; // a watch given up, and the last word of it
      if (e.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        changed = true;
        continue;
      }
      if (e.len == 0)
        continue;
      const std::string entry(name, ::strnlen(name, e.len));
      if (f->second.names.count(entry) == 0)
        continue;
      changed = true;
      if (f->second.path == ownFolder_ && entry == ownName_) {
        if (e.mask & (IN_CREATE | IN_MOVED_TO))
          pathMade_ = true;
        else if (e.mask & (IN_DELETE | IN_MOVED_FROM))
          pathMade_ = false;
      }
    }
  }
  return changed;
}

bool DeviceWatch::onReadable() {
  std::uint64_t expirations = 0;
  const bool due = ::read(timer_.get(), &expirations, sizeof expirations) ==
                   static_cast<ssize_t>(sizeof expirations);
  bool changed = false;
  // Moving the watches queues the kernel's word that the old ones are gone,
  // and the new folders may have news already: both are taken before the
  // loop sleeps again.
  for (int round = 0; round < kMostPasses && takeEvents(); ++round) {
    changed = true;
    // A folder that cannot be watched any more leaves the watch with what it
    // has; the node is still tried on the events that remain and the pauses.
    (void)follow();
  }
  if (changed)
    schedule_.restart();
  return (changed || due) && present();
}

void DeviceWatch::retryLater() {
  armTimerFd(timer_.get(), std::chrono::duration_cast<std::chrono::nanoseconds>(schedule_.next()));
}

std::vector<std::string> DeviceWatch::watchedFolders() const {
  std::vector<std::string> paths;
  for (const auto &[wd, folder] : folders_)
    paths.push_back(folder.path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

} // namespace tervane::port
