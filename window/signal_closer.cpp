/*
 * Carries a signal out of handler context through a global descriptor, set before the handlers go
 * in and cleared after the old ones return.
 */
#include "window/signal_closer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <QSocketNotifier>

namespace tervane::window {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe the handler writes to; one SignalCloser at a time owns it.
volatile sig_atomic_t gWriteFd = -1;

extern "C" void onTerminatingSignal(int signal) {
  // The interrupted code may be about to read errno, which write can change.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  if (gWriteFd >= 0)
    (void)!::write(gWriteFd, &byte, 1);
  errno = saved;
}

} // namespace

SignalCloser::SignalCloser(std::function<void()> close, QObject *parent)
    : QObject(parent), close_(std::move(close)) {
  int ends[2];
  // Non-blocking, so a full pipe cannot stall the handler and the drain loop in onSignal ends at
  // an empty pipe.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  readEnd_.reset(ends[0]);
  writeEnd_.reset(ends[1]);
  gWriteFd = writeEnd_.get();

  notifier_ = new QSocketNotifier(readEnd_.get(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &SignalCloser::onSignal);

  struct sigaction action {};
  action.sa_handler = onTerminatingSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ok_ = true;
  // sigaction stands left of && so that a failure does not skip the remaining signals.
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    ok_ = ::sigaction(kSignals[i], &action, &previous_[i]) == 0 && ok_;
}

SignalCloser::~SignalCloser() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    (void)::sigaction(kSignals[i], &previous_[i], nullptr);
  gWriteFd = -1;
}

void SignalCloser::onSignal() {
  unsigned char drained[64];
  // Bytes left behind would activate the notifier again; three waiting signals give one close_
  // call.
  while (::read(readEnd_.get(), drained, sizeof drained) > 0) {
  }
  if (close_)
    close_();
}

} // namespace tervane::window
