// The serial port component as the serial link logic sees it: a set of
// properties, each read or written through a call that may fail, and one
// event, OnComm, raised when something happens on the line.
//
// The component knows no toolkit; how it is woken by the event loop is in
// port/event_source.h. Everything runs on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "port/comm_events.h"
#include "port/port_error.h"
#include "port/read_times.h"

namespace tervane::port {

class CommControl {
public:
  virtual ~CommControl() = default;

  virtual Result<bool> PortOpen() const = 0;
  virtual Status SetPortOpen(bool open) = 0;

  virtual Result<std::int16_t> CommPort() const = 0;
  virtual Status SetCommPort(std::int16_t port) = 0;

  virtual Result<std::string> Settings() const = 0;
  virtual Status SetSettings(const std::string &settings) = 0;

  virtual Result<bool> DTREnable() const = 0;
  virtual Status SetDTREnable(bool enable) = 0;
  virtual Result<bool> RTSEnable() const = 0;
  virtual Status SetRTSEnable(bool enable) = 0;
  // A break condition on the line: true starts it, false ends it; how long
  // it lasts is the caller's. Only while the port is open.
  virtual Result<bool> Break() const = 0;
  virtual Status SetBreak(bool on) = 0;
  virtual Result<bool> EOFEnable() const = 0;
  virtual Status SetEOFEnable(bool enable) = 0;

  virtual Result<std::int32_t> Handshaking() const = 0;
  virtual Status SetHandshaking(std::int32_t mode) = 0;

  virtual Result<std::int16_t> InBufferSize() const = 0;
  virtual Status SetInBufferSize(std::int16_t size) = 0;
  virtual Result<std::int16_t> OutBufferSize() const = 0;
  virtual Status SetOutBufferSize(std::int16_t size) = 0;

  virtual Result<std::int16_t> InputLen() const = 0;
  virtual Status SetInputLen(std::int16_t len) = 0;
  virtual Result<std::int32_t> InputMode() const = 0;
  virtual Status SetInputMode(std::int32_t mode) = 0;
  virtual Result<bool> NullDiscard() const = 0;
  virtual Status SetNullDiscard(bool discard) = 0;
  virtual Result<std::int16_t> RThreshold() const = 0;
  virtual Status SetRThreshold(std::int16_t threshold) = 0;
  virtual Result<std::int16_t> SThreshold() const = 0;
  virtual Status SetSThreshold(std::int16_t threshold) = 0;

  // Characters waiting; 0 exactly when nothing waits (saturates at INT16_MAX).
  virtual Result<std::int16_t> InBufferCount() const = 0;
  // Takes the waiting characters, as UTF-8 text.
  virtual Result<std::string> Input() = 0;
  // When the text the last Input took was read: each read's time at the
  // offset in that text where its bytes start (read_times.h). A component
  // that keeps no times gives none.
  virtual Result<std::vector<ReadTime>> InputTimes() const { return std::vector<ReadTime>{}; }
  // Queues UTF-8 text for sending; never blocks.
  virtual Status SetOutput(const std::string &text) = 0;

  // One of the codes in port/comm_events.h.
  virtual Result<std::int16_t> CommEvent() const = 0;

  // Raised on the caller's thread, from within one of the event-loop calls
  // below; CommEvent tells what happened.
  std::function<void()> OnComm;
};

} // namespace tervane::port
