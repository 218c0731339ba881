// A serial port component for tests: it keeps its properties in fields,
// writes every call into a log, and fails the calls it is told to fail.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "port/comm_control.h"

namespace tervane::fakes {

// Setters go through set() and most getters through get(). Both ask failure() first, which counts
// the call under its text and looks for an error planned with failNth(). Input and SetOutput
// follow the same order by hand because they do more than copy one field. The state fields are
// public, so a test can prepare or inspect them directly without adding to the counts or the log.
class FakeComm : public port::CommControl {
public:
  using PortError = port::PortError;
  template <class T> using Result = port::Result<T>;
  using Status = port::Status;

  // Fail the n-th call (1-based) of `call`, e.g. failNth("SetPortOpen(true)", 2, ...).
  // n = 0 fails every call of it.
  void failNth(const std::string &call, int n, PortError error) {
    // The key must equal the text handed to failure(): "PortOpen?" for a getter,
    // "SetDTREnable(true)" for a setter, plain "SetOutput" for output. Any other text simply never
    // matches. Planning the same call and n again replaces the earlier error.
    failures_[call][n] = std::move(error);
  }

  // Every property set that succeeded, in order, e.g. "SetSettings(9600,N,8,1)".
  std::vector<std::string> log;

  bool open = false;
  std::int16_t commPort = 1;
  std::string settings = "9600,N,8,1";
  bool dtr = false, rts = false, eof = true, nullDiscard = false, breakOn = false;
  std::int32_t handshaking = 0, inputMode = 0;
  std::int16_t inBufferSize = 1024, outBufferSize = 512, inputLen = 0, rThreshold = 0,
               sThreshold = 0, commEvent = 0;
  std::string received; // what Input will hand out
  // When what `received` holds was read; Input hands them to InputTimes.
  std::vector<port::ReadTime> receivedTimes, inputTimes;
  std::string sent; // everything SetOutput was given
  std::vector<std::string> outputs;

  // Raise OnComm with the given event code, as the component would.
  void raise(std::int16_t code) {
    // Stored before the handler runs, because a handler that asks CommEvent() must read this code.
    commEvent = code;
    if (OnComm)
      OnComm();
  }

  Result<bool> PortOpen() const override { return get("PortOpen?", open); }
  Status SetPortOpen(bool v) override {
    // The value is part of the text, so opens and closes are counted apart: failing the second
    // "SetPortOpen(true)" ignores closes in between.
    return set("SetPortOpen(" + std::string(v ? "true" : "false") + ")", open, v);
  }
  Result<std::int16_t> CommPort() const override { return get("CommPort?", commPort); }
  Status SetCommPort(std::int16_t v) override {
    return set("SetCommPort(" + std::to_string(v) + ")", commPort, v);
  }
  Result<std::string> Settings() const override { return get("Settings?", settings); }
  Status SetSettings(const std::string &v) override {
    return set("SetSettings(" + v + ")", settings, v);
  }
  Result<bool> DTREnable() const override { return get("DTREnable?", dtr); }
  Status SetDTREnable(bool v) override { return set("SetDTREnable(" + b(v) + ")", dtr, v); }
  Result<bool> RTSEnable() const override { return get("RTSEnable?", rts); }
  Status SetRTSEnable(bool v) override { return set("SetRTSEnable(" + b(v) + ")", rts, v); }
  Result<bool> Break() const override { return get("Break?", breakOn); }
  Status SetBreak(bool v) override { return set("SetBreak(" + b(v) + ")", breakOn, v); }
  Result<bool> EOFEnable() const override { return get("EOFEnable?", eof); }
  Status SetEOFEnable(bool v) override { return set("SetEOFEnable(" + b(v) + ")", eof, v); }
  Result<std::int32_t> Handshaking() const override { return get("Handshaking?", handshaking); }
  Status SetHandshaking(std::int32_t v) override {
    return set("SetHandshaking(" + std::to_string(v) + ")", handshaking, v);
  }
  Result<std::int16_t> InBufferSize() const override { return get("InBufferSize?", inBufferSize); }
  Status SetInBufferSize(std::int16_t v) override {
    return set("SetInBufferSize(" + std::to_string(v) + ")", inBufferSize, v);
  }
  Result<std::int16_t> OutBufferSize() const override {
    return get("OutBufferSize?", outBufferSize);
  }
  Status SetOutBufferSize(std::int16_t v) override {
    return set("SetOutBufferSize(" + std::to_string(v) + ")", outBufferSize, v);
  }
  Result<std::int16_t> InputLen() const override { return get("InputLen?", inputLen); }
  Status SetInputLen(std::int16_t v) override {
    return set("SetInputLen(" + std::to_string(v) + ")", inputLen, v);
  }
  Result<std::int32_t> InputMode() const override { return get("InputMode?", inputMode); }
  Status SetInputMode(std::int32_t v) override {
    return set("SetInputMode(" + std::to_string(v) + ")", inputMode, v);
  }
  Result<bool> NullDiscard() const override { return get("NullDiscard?", nullDiscard); }
  Status SetNullDiscard(bool v) override {
    return set("SetNullDiscard(" + b(v) + ")", nullDiscard, v);
  }
  Result<std::int16_t> RThreshold() const override { return get("RThreshold?", rThreshold); }
  Status SetRThreshold(std::int16_t v) override {
    return set("SetRThreshold(" + std::to_string(v) + ")", rThreshold, v);
  }
  Result<std::int16_t> SThreshold() const override { return get("SThreshold?", sThreshold); }
  Status SetSThreshold(std::int16_t v) override {
    return set("SetSThreshold(" + std::to_string(v) + ")", sThreshold, v);
  }
  Result<std::int16_t> InBufferCount() const override {
    // Held at the largest int16: 40000 waiting bytes are reported as 32767, where a bare cast
    // would give -25536.
    return get("InBufferCount?",
               static_cast<std::int16_t>(received.size() > 32767 ? 32767 : received.size()));
  }
  Result<std::string> Input() override {
    // Checked before anything is moved, so a failed read leaves the bytes and their times for the
    // next call. A successful one hands out everything, whatever inputLen says.
    if (auto e = failure("Input?"))
      return *e;
    // Replaced on each successful read, even by an empty list, so the times belong to the latest
    // Input alone.
    inputTimes = std::exchange(receivedTimes, {});
    return std::exchange(received, {});
  }
  // Bypasses get(), so it is neither counted nor open to a planned failure.
  Result<std::vector<port::ReadTime>> InputTimes() const override { return inputTimes; }
  Status SetOutput(const std::string &v) override {
    // Counted without the data, so n means the n-th write whatever its text; only the log entry
    // carries the data.
    if (auto e = failure("SetOutput"))
      return *e;
    log.push_back("SetOutput(" + v + ")");
    sent += v;
    // Keeps the boundaries that `sent` loses: writing "ab" then "c" gives "abc" there and two
    // entries here.
    outputs.push_back(v);
    return port::Ok{};
  }
  Result<std::int16_t> CommEvent() const override { return get("CommEvent?", commEvent); }

private:
  // std::to_string would spell a bool as 1 or 0.
  static std::string b(bool v) { return v ? "true" : "false"; }

  // Null means the call may go ahead; otherwise the pointer leads into failures_, and callers copy
  // the error out.
  const PortError *failure(const std::string &call) const {
    // Counts before any lookup, so failed and unplanned calls count too. The first call gets 1,
    // which leaves 0 free to mean every call.
    const int n = ++counts_[call];
    auto it = failures_.find(call);
    if (it == failures_.end())
      return nullptr;
    // Looked up first, so a plan for every call wins over one for the n-th.
    if (auto all = it->second.find(0); all != it->second.end())
      return &all->second;
    if (auto nth = it->second.find(n); nth != it->second.end())
      return &nth->second;
    return nullptr;
  }

  template <class T> Result<T> get(const std::string &call, const T &field) const {
    if (auto e = failure(call))
      return *e;
    return field;
  }

  template <class T, class V> Status set(const std::string &call, T &field, const V &value) {
    // Only calls that succeeded are logged, so a test reads off where an
    // attempt stopped.
    if (auto e = failure(call))
      return *e;
    log.push_back(call);
    // Reached only on success: after a failed set the getter still gives the old value.
    field = value;
    return port::Ok{};
  }

  std::map<std::string, std::map<int, PortError>> failures_;
  // Mutable because const getters count as well. Nothing resets it, so n runs from the object's
  // construction, not from failNth(): after two PortOpen() calls, a plan for n = 3 hits the next
  // one.
  mutable std::map<std::string, int> counts_;
};

} // namespace tervane::fakes
