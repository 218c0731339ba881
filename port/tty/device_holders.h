// Whether a program still holds a device open, for telling a device that is
// in use from one left marked exclusive (TIOCEXCL) by a program that has
// ended: on a pseudo-terminal the mark outlives the program for as long as
// the other end stays open.
//
// The descriptors of every process are looked at through /proc/<pid>/fd
// (stat follows each link to the open file), which sees holders that take no
// lock. A process whose descriptors cannot be read counts as a holder, so a
// device is never taken from a program that could not be seen.
#pragma once

#include <sys/types.h>

#include <string>

namespace tervane::port {

// True when any descriptor other than `ownFd` of this process has the
// character device `rdev` open. `proc` is the proc file system's root.
bool deviceHeldElsewhere(dev_t rdev, int ownFd, const std::string &proc = "/proc");

} // namespace tervane::port
