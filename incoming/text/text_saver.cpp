#include "incoming/text/text_saver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "common/received_bytes.h"

namespace tervane::incoming {

namespace {

std::string folderOf(const std::string &path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The mode a new file gets here: what open(2) with 0666 gives under the
// umask (read without changing it for good: there is one thread).
mode_t newFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A received byte that was not UTF-8, held as its escape, is U+FFFD in text
// as shown: the same three bytes' room.
void asShown(std::string &text) {
  for (std::size_t i = 0; (i = text.find(static_cast<char>(received::kLead), i)) != text.npos;) {
    if (received::escapedByte(text, i) >= 0)
      text.replace(i, 3, "\xEF\xBF\xBD");
    i += 3;
  }
}

} // namespace

TextSaver::TextSaver(const TextStore &store, std::int64_t from, std::int64_t to, std::string target,
                     Write write, const RawBytes *raw)
    : store_(store), raw_(raw), from_(from), to_(to), at_(from), target_(std::move(target)),
      write_(write ? std::move(write) : Write(&::write)) {
  to_ = std::clamp<std::int64_t>(to_, 0, raw_ ? raw_->rawSize() : store_.size());
  from_ = at_ = std::clamp<std::int64_t>(from_, 0, to_);
}

TextSaver::~TextSaver() { discard(); }

void TextSaver::fail(int number) {
  error_ = SaveError{number, "Cannot save to " + target_ + ": " + std::strerror(number)};
  state_ = State::Failed;
  discard();
}

void TextSaver::discard() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty())
    ::unlink(temporary_.c_str());
  temporary_.clear();
}

bool TextSaver::begin() {
  begun_ = true;
  // A link is followed: the file it names is replaced, not the link.
  std::string real = target_;
  if (char *resolved = ::realpath(target_.c_str(), nullptr)) {
    real = resolved;
    std::free(resolved);
  }
  mode_t mode = newFileMode();
  struct stat st {};
  if (::stat(real.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      fail(EISDIR);
      return false;
    }
    // The rename would replace a file that the user may not write.
    if (::access(real.c_str(), W_OK) != 0) {
      fail(errno);
      return false;
    }
    mode = st.st_mode & 07777;
  }
  const std::string folder = folderOf(real);
  const std::string base =
      real.substr(real.rfind('/') == std::string::npos ? 0 : real.rfind('/') + 1);
  std::string pattern = folder + "/." + base + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = ::mkostemp(name.data(), O_CLOEXEC); // O_CREAT | O_EXCL, mode 0600
  if (fd_ < 0) {
    fail(errno);
    return false;
  }
  temporary_ = name.data();
  realTarget_ = real;
  if (::fchmod(fd_, mode) != 0) {
    fail(errno);
    return false;
  }
  return true;
}

bool TextSaver::finish() {
  // Synced before the rename, so that after a crash the target is either
  // the old file or the whole new one.
  if (::fsync(fd_) != 0) {
    fail(errno);
    return false;
  }
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    fail(errno);
    return false;
  }
  if (::rename(temporary_.c_str(), realTarget_.c_str()) != 0) {
    fail(errno);
    return false;
  }
  temporary_.clear();
  if (const int dir = ::open(folderOf(realTarget_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir); // the rename itself, kept; a folder that cannot be synced is no failure
    ::close(dir);
  }
  state_ = State::Done;
  return true;
}

void TextSaver::startWriteback() {
  // What this step wrote goes on its way to the disk now, and what is
  // further back than kAhead is waited for: the sync at the end then has
  // little left to do (a sync of gigabytes at once would hold the window
  // for as long as the disk takes), and a long save leaves few pages dirty.
  // A file system that does not take the hint loses nothing: the sync at
  // the end still makes the file whole on the disk.
  const off64_t end = static_cast<off64_t>(written_ + pending_.size());
  ::sync_file_range(fd_, static_cast<off64_t>(written_), static_cast<off64_t>(pending_.size()),
                    SYNC_FILE_RANGE_WRITE);
  written_ = static_cast<std::uint64_t>(end);
  constexpr off64_t kAhead = off64_t{32} << 20;
  if (end - kAhead > static_cast<off64_t>(settled_)) {
    ::sync_file_range(
        fd_, static_cast<off64_t>(settled_), end - kAhead - static_cast<off64_t>(settled_),
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    settled_ = static_cast<std::uint64_t>(end - kAhead);
  }
}

TextSaver::State TextSaver::step(std::size_t budget) {
  if (state_ != State::More)
    return state_;
  if (!begun_ && !begin())
    return state_;
  // The chunks' pieces go out together, one write a step: a chunk is a few
  // kilobytes, and a write for each costs more than the copy.
  pending_.clear();
  if (raw_) {
    raw_->readRaw(at_, std::min<std::int64_t>(to_ - at_, static_cast<std::int64_t>(budget)),
                  pending_);
    if (pending_.empty()) { // the bytes have gone from under the save
      fail(EIO);
      return state_;
    }
    at_ += static_cast<std::int64_t>(pending_.size());
  }
  while (!raw_ && at_ < to_ && pending_.size() < budget) {
    std::int64_t next = at_;
    const std::string_view piece = store_.utf8Piece(at_, to_, &next);
    if (next <= at_) { // nothing more can be read: the store has changed under the save
      fail(EIO);
      return state_;
    }
    if (prefix_)
      appendPrefixed(piece);
    else
      pending_.append(piece);
    at_ = next;
  }
  if (!raw_)
    asShown(pending_);
  for (std::string_view rest = pending_; !rest.empty();) {
    const ssize_t n = write_(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      fail(errno);
      return state_;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  startWriteback();
  if (at_ >= to_)
    finish();
  return state_;
}

void TextSaver::prefixLines(Prefix prefix) {
  prefix_ = std::move(prefix);
  line_ = store_.lineOf(from_);
  lineBegins_ = true;
}

void TextSaver::appendPrefixed(std::string_view piece) {
  while (!piece.empty()) {
    if (lineBegins_) {
      pending_ += prefix_(line_);
      lineBegins_ = false;
    }
    const std::size_t end = piece.find('\n');
    if (end == std::string_view::npos) {
      pending_.append(piece);
      return;
    }
    pending_.append(piece.substr(0, end + 1));
    piece.remove_prefix(end + 1);
    ++line_;
    lineBegins_ = true;
  }
}

void TextSaver::cancel() {
  if (state_ != State::More)
    return;
  state_ = State::Cancelled;
  discard();
}

} // namespace tervane::incoming
