// A real serial port component seen through a window that counts what is
// asked of it: every call is passed on unchanged, and `calls` says how often
// each was made ("SetPortOpen(true)", "onReadable", ...). Tests use it to
// count open attempts and event-loop wake-ups without touching the component.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "port/comm_control.h"
#include "port/event_source.h"

namespace tervane::fakes {

// Stands between a test and the component: calls go inward through the forwarding methods, and the
// component's two callbacks come outward through this object's own OnComm and watchChanged.
// Handlers therefore belong on this object, since its constructor takes over the component's.
template <class Component> class CountingComm : public port::CommControl, public port::EventSource {
public:
  template <class T> using Result = port::Result<T>;
  using Status = port::Status;

  // Replaces whatever callbacks the component had. The lambdas look up this object's handlers when
  // they fire, so a test may set or change them after construction, and an event with no handler
  // set is dropped.
  explicit CountingComm(Component &inner) : inner_(inner) {
    inner_.OnComm = [this] {
      if (OnComm)
        OnComm();
    };
    inner_.watchChanged = [this] {
      if (watchChanged)
        watchChanged();
    };
  }
  // The lambdas hold a pointer to this object, so they must not stay behind in the component.
  // Earlier callbacks are not put back.
  ~CountingComm() override {
    inner_.OnComm = nullptr;
    inner_.watchChanged = nullptr;
  }
  // A copy would share the component while its callbacks still pointed at the first object, and
  // destroying either one would cut off both.
  CountingComm(const CountingComm &) = delete;
  CountingComm &operator=(const CountingComm &) = delete;

  // Mutable because const getters count their calls too. Keys of counted getters end in "?", which
  // keeps reads apart from writes.
  mutable std::map<std::string, int> calls;
  // Looks up with find, so asking about a call that was never made gives 0 without adding an
  // entry.
  int count(const std::string &call) const {
    auto it = calls.find(call);
    return it == calls.end() ? 0 : it->second;
  }
  // Adds up handler calls, not turns of the loop: two onReadable and one onPeriodicCheck give 3.
  int wakeUps() const {
    return count("onReadable") + count("onWritable") + count("onPeriodicCheck");
  }

  Result<bool> PortOpen() const override { return note("PortOpen?", inner_.PortOpen()); }
  Status SetPortOpen(bool v) override {
    // The component's method runs first, as an argument of note, so a callback fired during it
    // still sees the old count. Failed attempts count as well, because note does not look at the
    // result.
    return note(v ? "SetPortOpen(true)" : "SetPortOpen(false)", inner_.SetPortOpen(v));
  }
  Result<std::int16_t> CommPort() const override { return note("CommPort?", inner_.CommPort()); }
  Status SetCommPort(std::int16_t v) override { return note("SetCommPort", inner_.SetCommPort(v)); }
  Result<std::string> Settings() const override { return note("Settings?", inner_.Settings()); }
  Status SetSettings(const std::string &v) override {
    return note("SetSettings", inner_.SetSettings(v));
  }
  // Getters passed on like this one, without note, leave no entry in the map, so count gives 0 for
  // them.
  Result<bool> DTREnable() const override { return inner_.DTREnable(); }
  Status SetDTREnable(bool v) override { return note("SetDTREnable", inner_.SetDTREnable(v)); }
  Result<bool> RTSEnable() const override { return inner_.RTSEnable(); }
  Status SetRTSEnable(bool v) override { return note("SetRTSEnable", inner_.SetRTSEnable(v)); }
  Result<bool> Break() const override { return inner_.Break(); }
  Status SetBreak(bool v) override { return note("SetBreak", inner_.SetBreak(v)); }
  Result<bool> EOFEnable() const override { return inner_.EOFEnable(); }
  Status SetEOFEnable(bool v) override { return note("SetEOFEnable", inner_.SetEOFEnable(v)); }
  Result<std::int32_t> Handshaking() const override { return inner_.Handshaking(); }
  Status SetHandshaking(std::int32_t v) override {
    return note("SetHandshaking", inner_.SetHandshaking(v));
  }
  Result<std::int16_t> InBufferSize() const override { return inner_.InBufferSize(); }
  Status SetInBufferSize(std::int16_t v) override {
    return note("SetInBufferSize", inner_.SetInBufferSize(v));
  }
  Result<std::int16_t> OutBufferSize() const override { return inner_.OutBufferSize(); }
  Status SetOutBufferSize(std::int16_t v) override {
    return note("SetOutBufferSize", inner_.SetOutBufferSize(v));
  }
  Result<std::int16_t> InputLen() const override { return inner_.InputLen(); }
  Status SetInputLen(std::int16_t v) override { return note("SetInputLen", inner_.SetInputLen(v)); }
  Result<std::int32_t> InputMode() const override { return inner_.InputMode(); }
  Status SetInputMode(std::int32_t v) override {
    return note("SetInputMode", inner_.SetInputMode(v));
  }
  Result<bool> NullDiscard() const override { return inner_.NullDiscard(); }
  Status SetNullDiscard(bool v) override {
    return note("SetNullDiscard", inner_.SetNullDiscard(v));
  }
  Result<std::int16_t> RThreshold() const override { return inner_.RThreshold(); }
  Status SetRThreshold(std::int16_t v) override {
    return note("SetRThreshold", inner_.SetRThreshold(v));
  }
  Result<std::int16_t> SThreshold() const override { return inner_.SThreshold(); }
  Status SetSThreshold(std::int16_t v) override {
    return note("SetSThreshold", inner_.SetSThreshold(v));
  }
  Result<std::int16_t> InBufferCount() const override {
    return note("InBufferCount?", inner_.InBufferCount());
  }
  Result<std::string> Input() override { return note("Input?", inner_.Input()); }
  Status SetOutput(const std::string &v) override { return note("SetOutput", inner_.SetOutput(v)); }
  Result<std::int16_t> CommEvent() const override { return note("CommEvent?", inner_.CommEvent()); }

  // Asking what to wait for is not a wake-up and is not counted.
  port::IoWatch watch() const override { return inner_.watch(); }
  void onReadable() override {
    // Counted before the call is passed on, unlike the calls that go through note, so an OnComm
    // handler run from inside it already sees this wake-up.
    ++calls["onReadable"];
    inner_.onReadable();
  }
  void onWritable() override {
    ++calls["onWritable"];
    inner_.onWritable();
  }
  void onPeriodicCheck() override {
    ++calls["onPeriodicCheck"];
    inner_.onPeriodicCheck();
  }

private:
  // Takes the finished result by value and hands it back unchanged, so one template serves both
  // Status and the Result types.
  template <class R> R note(const std::string &call, R result) const {
    ++calls[call];
    return result;
  }

  // Not owned: the component must outlive this object, whose destructor still writes to it.
  Component &inner_;
};

} // namespace tervane::fakes
