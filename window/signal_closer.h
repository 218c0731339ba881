// Ends the program on SIGTERM, SIGINT and SIGHUP (a desktop logout, Ctrl+C in
// the starting terminal, a closed terminal) the way closing the window does,
// so the port is closed, its settings restored and its exclusive mark
// cleared.
//
// A signal handler may do next to nothing, so it only writes the signal's
// number into a pipe; a QSocketNotifier on the pipe's other end runs the
// given action on the event loop, between two events like any other. The
// handlers are put back as they were when the SignalCloser goes.
#pragma once

#include <csignal>
#include <functional>

#include <QObject>

#include "port/unique_fd.h"

class QSocketNotifier;

namespace tervane::window {

class SignalCloser : public QObject {
  Q_OBJECT
public:
  explicit SignalCloser(std::function<void()> close, QObject *parent = nullptr);
  ~SignalCloser() override;
  SignalCloser(const SignalCloser &) = delete;
  SignalCloser &operator=(const SignalCloser &) = delete;

  // Whether the pipe and the handlers are in place.
  bool ok() const { return ok_; }

private:
  void onSignal();

  std::function<void()> close_;
  port::UniqueFd readEnd_;
  port::UniqueFd writeEnd_;
  QSocketNotifier *notifier_ = nullptr;
  struct sigaction previous_[3] = {};
  bool ok_ = false;
};

} // namespace tervane::window
