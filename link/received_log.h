// A log of received text: a file that every tick's text is appended to as it
// came from the port (colour codes, line ends and bytes that are not UTF-8
// untouched: the text's escapes of those, common/received_bytes.h, go out as
// the bytes they stand for), written before
// the call returns, so that a program killed outright has lost nothing that
// reached the window. Nothing is buffered here and nothing is kept between
// runs but the file itself.
//
// Failures are values that name the file and the reason. A write that fails
// closes the log: it is not tried again, so it is reported once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tervane::link {

struct LogError {
  int number = 0;      // the errno of the call that failed
  std::string message; // for the user: what stopped, the file, the reason

  friend bool operator==(const LogError &, const LogError &) = default;
};

class ReceivedLog {
public:
  // Opens `path` for appending, creating it (with the umask's mode) when it
  // is missing; an existing file keeps what it holds. On failure the log is
  // left as it was.
  [[nodiscard]] std::optional<LogError> open(const std::string &path);
  void close();

  bool isOpen() const { return fd_.get() >= 0; }
  const std::string &path() const { return path_; }

  // Writes all of `received` (text as Input gives it) now. On failure the log is closed and the
  // error given back; a closed log takes nothing and reports nothing.
  [[nodiscard]] std::optional<LogError> write(std::string_view received);

private:
  // Owns the file's descriptor and closes it when it goes.
  class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept {
      if (this != &other)
        reset(std::exchange(other.fd_, -1));
      return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
  };

  Fd fd_;
  std::string path_;
};

} // namespace tervane::link
