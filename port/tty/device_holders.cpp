/*
 * Walks the numeric entries of the proc root and, under each, the numeric entries of its fd
 * directory, comparing device numbers. The first match or unreadable directory ends the scan with
 * true; false takes a full pass.
 */
#include "port/tty/device_holders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace tervane::port {

namespace {

struct DirCloser {
  void operator()(DIR *d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

bool allDigits(const char *s) {
  if (*s == '\0')
    return false;
  for (; *s != '\0'; ++s)
    if (*s < '0' || *s > '9')
      return false;
  return true;
}

} // namespace

bool deviceHeldElsewhere(dev_t rdev, int ownFd, const std::string &proc) {
  Dir processes(::opendir(proc.c_str()));
  if (!processes)
    return true;
  const std::string self = std::to_string(::getpid());
  while (const dirent *p = ::readdir(processes.get())) {
    if (!allDigits(p->d_name))
      continue;
    const std::string fdDir = proc + "/" + p->d_name + "/fd";
    Dir fds(::opendir(fdDir.c_str()));
    if (!fds) {
      // A process that ended meanwhile is gone, not hidden.
      struct stat gone {};
      if (::stat((proc + "/" + p->d_name).c_str(), &gone) != 0)
        continue;
      return true;
    }
    const bool isSelf = self == p->d_name;
    while (const dirent *f = ::readdir(fds.get())) {
      if (!allDigits(f->d_name))
        continue;
      // Skipped in this process alone: with ownFd 5, descriptor 5 of another process still counts,
      // as does a second descriptor here.
      if (isSelf && std::atoi(f->d_name) == ownFd)
        continue;
      struct stat st {};
      // A descriptor closed since it was listed fails stat and is passed over. Block devices are
      // numbered separately, hence the type test.
      if (::stat((fdDir + "/" + f->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
          st.st_rdev == rdev)
        return true;
    }
  }
  return false;
}

} // namespace tervane::port
