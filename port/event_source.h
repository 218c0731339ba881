// The seam between the serial port component and the event loop. The
// component knows no toolkit: it tells the loop which descriptor it wants
// watched (IoWatch) and offers calls to run when that descriptor is readable
// or writable and on a periodic check; the window layer connects those to a
// QSocketNotifier and a timer. Everything runs on one thread.
#pragma once

#include <chrono>
#include <functional>

namespace tervane::port {

// What the component asks of the event loop.
struct IoWatch {
  int fd = -1; // -1: watch nothing
  bool read = false;
  bool write = false;
  // Whether onPeriodicCheck is to run while fd >= 0: not while the
  // descriptor alone says when there is something to do (a wait for a device
  // to come back sleeps until it does).
  bool periodic = true;
  friend bool operator==(const IoWatch &, const IoWatch &) = default;
};

// How often the loop runs onPeriodicCheck: the component's own look for line
// events and a hang-up, not the window's tick (tmrMain), which takes the
// received text.
inline constexpr std::chrono::milliseconds kPeriodicCheck{250};

class EventSource {
public:
  virtual ~EventSource() = default;
  virtual IoWatch watch() const = 0;
  // Run by the loop when watch().fd is readable / writable, and every
  // kPeriodicCheck while watch().fd >= 0 and watch().periodic.
  virtual void onReadable() = 0;
  virtual void onWritable() = 0;
  virtual void onPeriodicCheck() = 0;
  // Called by the component whenever watch() changes; the loop re-reads it.
  std::function<void()> watchChanged;
};

} // namespace tervane::port
