#include "window/event_loop_bridge.h"

namespace tervane::window {

EventLoopBridge::EventLoopBridge(port::EventSource &source, QObject *parent)
    : QObject(parent), source_(source) {
  periodic_.setInterval(port::kPeriodicCheck);
  connect(&periodic_, &QTimer::timeout, this, [this] { source_.onPeriodicCheck(); });
  source_.watchChanged = [this] { refresh(); };
  refresh();
}

EventLoopBridge::~EventLoopBridge() {
  // The component may outlive us; it must not call back into a dead bridge.
  source_.watchChanged = nullptr;
}

void EventLoopBridge::refresh() {
  const port::IoWatch wanted = source_.watch();
  if (wanted.fd != current_.fd) {
    dropNotifiers();
    if (wanted.fd >= 0) {
      read_ = makeNotifier(wanted.fd, QSocketNotifier::Read, &port::EventSource::onReadable);
      write_ = makeNotifier(wanted.fd, QSocketNotifier::Write, &port::EventSource::onWritable);
    }
  }
  current_ = wanted;
  if (read_)
    read_->setEnabled(wanted.read);
  if (write_)
    write_->setEnabled(wanted.write);

  if (wanted.fd < 0 || !wanted.periodic)
    periodic_.stop();
  else if (!periodic_.isActive())
    periodic_.start();
}

void EventLoopBridge::dropNotifiers() {
  for (QPointer<QSocketNotifier> *n : {&read_, &write_}) {
    if (*n) {
      // We may be inside this notifier's own activated signal: deleting it
      // now would pull it out from under Qt.
      (*n)->setEnabled(false);
      (*n)->deleteLater();
    }
    *n = nullptr;
  }
}

QSocketNotifier *EventLoopBridge::makeNotifier(int fd, QSocketNotifier::Type type,
                                               void (port::EventSource::*run)()) {
  auto *notifier = new QSocketNotifier(fd, type, this); // owned by this bridge
  notifier->setEnabled(false);
  connect(notifier, &QSocketNotifier::activated, this, [this, run] { (source_.*run)(); });
  return notifier;
}

} // namespace tervane::window
