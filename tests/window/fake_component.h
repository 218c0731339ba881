// The fake serial port component of the link tests, made whole for the
// window: it also answers the event loop (watching nothing), and like a real
// port it refuses to hand out received text while closed.
#pragma once

#include "fakes/fake_comm.h"
#include "port/comm_control.h"
#include "port/event_source.h"

namespace tervane::window::test {

class FakeComponent : public fakes::FakeComm, public port::EventSource {
public:
  Result<std::int16_t> InBufferCount() const override {
    if (!open)
      return closedError();
    return FakeComm::InBufferCount();
  }
  Result<std::string> Input() override {
    if (!open)
      return closedError();
    return FakeComm::Input();
  }

  // The device goes away: the component closes the port, then reports it.
  void loseDevice() {
    open = false;
    raise(port::kEventDeviceLost);
  }

  port::IoWatch watch() const override { return {}; }
  void onReadable() override {}
  void onWritable() override {}
  void onPeriodicCheck() override {}

private:
  static PortError closedError() { return {EBADF, "Bad file descriptor (port closed)"}; }
};

} // namespace tervane::window::test
