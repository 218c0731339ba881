// A terminal device on this machine as the line behind a port: the open
// device (tty_device.h), its line error counters (line_counters.h) and the
// output that waits for it (send_queue.h). A hang-up or a read that fails is
// the line gone.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "port/line_device.h"
#include "port/send_queue.h"
#include "port/tty/line_counters.h"
#include "port/tty/tty_device.h"

namespace tervane::port {

class TtyLine final : public LineDevice {
public:
  static Result<std::unique_ptr<LineDevice>> open(const DevicePath &device, WaitingInput waiting);

  explicit TtyLine(TtyDevice device);

  int fd() const override { return device_.fd(); }
  Status configure(const LineSettings &settings, std::int32_t handshaking) override;
  Status setModemLine(ModemLine line, bool level) override;
  Status setBreak(bool on) override { return device_.setBreak(on); }
  LineRead read(std::vector<std::int16_t> &events) override;
  void send(std::string_view bytes) override;
  int flush() override;
  bool pendingOutput() const override { return !toSend_.empty(); }
  bool check(std::vector<std::int16_t> &events) override;

private:
  bool hungUp() const;

  TtyDevice device_;
  std::optional<LineCounters> counters_; // nullopt: the driver keeps none
  SendQueue toSend_;
  std::vector<char> chunk_;
};

} // namespace tervane::port
