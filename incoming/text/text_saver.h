// Saving the incoming area's text to a file: a range of the store written
// as UTF-8 a chunk at a time (the store's own bytes, never one copy of the
// whole in memory), in slices the caller drives, so that a save of a long
// history leaves the event loop free between them.
//
// The text goes to a new temporary file in the target's folder (created
// with O_EXCL beside it, so the rename stays on one file system), which is
// synced and renamed over the target only once all of it is written. A save
// that fails or is cancelled, or a saver destroyed before it is done,
// removes its temporary file and leaves the target as it was.
//
// A target that is a folder, or an existing file the user may not write, is
// refused before anything is written. Failures are values naming the file
// and the reason.
//
// Text is saved as the area shows it, so a received byte that was not UTF-8
// is U+FFFD in the file, as in a copy; a raw save instead writes the bytes
// as they came (raw_bytes.h), a slice at a time the same way.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "incoming/text/raw_bytes.h"
#include "incoming/text/text_store.h"

namespace tervane::incoming {

struct SaveError {
  int number = 0;      // the errno of the call that failed
  std::string message; // for the user: the file and the reason

  friend bool operator==(const SaveError &, const SaveError &) = default;
};

class TextSaver {
public:
  // How the bytes reach the file, ::write by default: the seam through
  // which tests make a write fail as a full disk does.
  using Write = std::function<ssize_t(int fd, const void *data, std::size_t size)>;

  // Saves [from, to) of `store`, which must outlive the saver and not
  // change before it is done, to `target` (a path in the local encoding).
  // With `raw`, the bytes [from, to) of it instead (which must outlive the
  // saver too).
  TextSaver(const TextStore &store, std::int64_t from, std::int64_t to, std::string target,
            Write write = {}, const RawBytes *raw = nullptr);
  ~TextSaver();
  TextSaver(const TextSaver &) = delete;
  TextSaver &operator=(const TextSaver &) = delete;

  // Puts prefix(line) before each line of the range, and at its start
  // within a line (the lines' times, while they are shown). Given before
  // the first step.
  using Prefix = std::function<std::string(std::int64_t line)>;
  void prefixLines(Prefix prefix);

  // Writes on, about `budget` bytes, opening the temporary file first and
  // renaming it over the target at the end. More: call again.
  enum class State { More, Done, Failed, Cancelled };
  State step(std::size_t budget);
  // Stops the save and removes what it wrote; the target stays as it was.
  void cancel();

  State state() const { return state_; }
  const std::optional<SaveError> &error() const { return error_; }
  const std::string &target() const { return target_; }
  // The temporary file while it exists, else empty.
  const std::string &temporary() const { return temporary_; }
  // Units (bytes, for a raw save) of the range written so far, of total().
  std::int64_t done() const { return at_ - from_; }
  std::int64_t total() const { return to_ - from_; }

private:
  bool begin();
  bool finish();
  void fail(int number);
  void discard();
  void appendPrefixed(std::string_view piece);
  void startWriteback();

  const TextStore &store_;
  const RawBytes *raw_;
  std::int64_t from_;
  std::int64_t to_;
  std::int64_t at_;
  std::string target_;     // as the user chose it, and as reported
  std::string realTarget_; // the file it names, links followed
  Write write_;
  std::string temporary_;
  Prefix prefix_;
  std::int64_t line_ = 0;     // the line pending_ ends in, with a prefix
  bool lineBegins_ = false;   // the next byte written starts line_
  std::string pending_;       // what one step writes, its room kept for the next
  std::uint64_t written_ = 0; // bytes in the temporary file
  std::uint64_t settled_ = 0; // bytes known to be on the disk
  int fd_ = -1;
  bool begun_ = false;
  State state_ = State::More;
  std::optional<SaveError> error_;
};

} // namespace tervane::incoming
