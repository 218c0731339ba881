// Waits, at no cost, for a device node to come back: a board that reset, an
// adapter plugged in again, a `socat ... link=` path made anew.
//
// The node's folder is watched with inotify for the node appearing, going and
// changing its attributes (udev setting its owner and mode after the kernel
// made it). A path that is a symbolic link, or a chain of them, is followed:
// the folder of the link and of each target is watched too, and a link that is
// replaced (removed and made again, or a new one renamed over it, as socat
// does) is read again and the watches moved to where it points now. A folder
// that is missing (udev removes /dev/serial/by-id with its last link) is
// waited for in the nearest folder above it that exists. Symbolic links among
// the folders themselves are resolved, not watched.
//
// One descriptor stands for all of it: the event loop watches it for reading
// (ioWatch()) and calls onReadable(). It also becomes readable when a retry
// pause armed by retryLater() runs out, so an open that failed on a node that
// is there is tried again on the back-off of RetrySchedule without a timer of
// the loop's own. Nothing polls: with no change and no pause armed, the
// descriptor stays unreadable and the program sleeps.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "port/event_source.h"
#include "port/port_error.h"
#include "port/retry_schedule.h"
#include "port/unique_fd.h"

namespace tervane::port {

class DeviceWatch {
public:
  // Starts watching `path`. Fails with the system's error when a descriptor
  // cannot be made or a folder cannot be watched (no permission to read it,
  // the user's inotify watches used up).
  static Result<DeviceWatch> start(const std::string &path,
                                   RetrySchedule schedule = RetrySchedule());

  DeviceWatch(DeviceWatch &&) noexcept = default;
  DeviceWatch &operator=(DeviceWatch &&) noexcept = default;

  // Watches `path` instead, with the descriptors it has, from the shortest
  // pause of the schedule again. Closing an inotify descriptor that has
  // watched folders waits for the kernel to let go of them (tens of
  // milliseconds), which the event loop must not; so one watch serves wait
  // after wait, and is closed only when its owner goes.
  Status restart(const std::string &path);
  // Stops watching anything: the folders' watches removed, what was queued
  // dropped, a pause disarmed.
  void stop();

  const std::string &path() const { return path_; }
  int fd() const { return epoll_.get(); }
  IoWatch ioWatch() const { return IoWatch{fd(), true, false, false}; }

  // Whether the path leads to something now, links followed. A caller tries
  // once at start: the node may have come back before the watch began.
  bool present() const;

  // Takes what made the descriptor readable, without blocking and with a
  // bounded amount of work (what is left keeps it readable). True when an
  // open is worth trying now: the node or a link on the way to it changed and
  // the path leads to something, or a retry pause ran out with the node
  // there. A change also starts the back-off again from its shortest pause.
  bool onReadable();

  // After an open of the node failed while it is there: arms the next pause
  // of the schedule; onReadable() says true when it has run out.
  void retryLater();
  const RetrySchedule &schedule() const { return schedule_; }

  // Whether the path's own entry now there was made (created, or renamed
  // into place) since the watch began, as far as the watch saw: a link made
  // anew. Removing it again undoes that.
  bool pathMadeSince() const { return pathMade_; }

  // The path, then each link's target in turn, as last followed.
  const std::vector<std::string> &chain() const { return chain_; }
  // The folders watched now, for the tests and for diagnostics.
  std::vector<std::string> watchedFolders() const;

private:
  // A watched folder and the names in it that lead to the device.
  struct Folder {
    std::string path;
    std::set<std::string> names;
  };
  using Interest = std::map<std::string, std::set<std::string>>; // folder -> names

  DeviceWatch(std::string path, RetrySchedule schedule);
  // Follows the path again and moves the watches to match, until a pass
  // finds nothing new (a folder or link that changed while it was watched).
  Status follow();
  Status rewatch(const Interest &interest);
  // Reads the queued events; true when one is about the way to the node.
  bool takeEvents();

  std::string path_;
  RetrySchedule schedule_;
  UniqueFd epoll_;
  UniqueFd inotify_;
  UniqueFd timer_;
  std::map<int, Folder> folders_; // by watch descriptor
  std::vector<std::string> chain_;
  // The path's own folder (links on its way resolved) and name, when that
  // folder is there to be watched.
  std::string ownFolder_;
  std::string ownName_;
  bool pathMade_ = false;
};

} // namespace tervane::port
