// Runs a serial port component's event-loop calls on Qt's event loop: one
// socket notifier for readable and one for writable on the descriptor the
// component names, and a timer for its periodic check while it names one
// and asks for the check.
//
// The component may change what it wants watched from inside any of these
// calls (a read that finds the device gone closes the descriptor), so the
// notifiers are never deleted on the spot: an old one is disabled and handed
// to deleteLater, and a fresh pair is made for the new descriptor.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include "port/event_source.h"

namespace tervane::window {

class EventLoopBridge : public QObject {
  Q_OBJECT

public:
  explicit EventLoopBridge(port::EventSource &source, QObject *parent = nullptr);
  ~EventLoopBridge() override;

  EventLoopBridge(const EventLoopBridge &) = delete;
  EventLoopBridge &operator=(const EventLoopBridge &) = delete;

  // What is being watched now, as last read from the component.
  port::IoWatch watching() const { return current_; }

private:
  void refresh();
  void dropNotifiers();
  QSocketNotifier *makeNotifier(int fd, QSocketNotifier::Type type,
                                void (port::EventSource::*run)());

  port::EventSource &source_;
  port::IoWatch current_;
  QPointer<QSocketNotifier> read_;
  QPointer<QSocketNotifier> write_;
  QTimer periodic_;
};

} // namespace tervane::window
