// A device server in raw TCP mode as the line behind a port: the connection
// carries the line's bytes as they are, both ways, and nothing else. There
// are no settings to carry: configure and setModemLine take anything and
// change nothing, so the settings stay the server's. Nor can it carry a
// break: setBreak fails and says why. The connection closed or reset is the
// line gone.
#pragma once

#include <string>
#include <vector>

#include "port/line_device.h"
#include "port/net/socket_transport.h"

namespace tervane::port {

class RawTcpLine final : public LineDevice {
public:
  // `context` ends error texts ("tcp://host:4001, TERVANE_COM3").
  RawTcpLine(UniqueFd connected, std::string context)
      : transport_(std::move(connected)), context_(std::move(context)) {}

  int fd() const override { return transport_.fd(); }
  Status configure(const LineSettings &, std::int32_t) override { return Ok{}; }
  Status setModemLine(ModemLine, bool) override { return Ok{}; }
  Status setBreak(bool on) override;
  LineRead read(std::vector<std::int16_t> &events) override;
  void send(std::string_view bytes) override { transport_.send(bytes); }
  int flush() override { return transport_.flush(); }
  bool pendingOutput() const override { return transport_.pendingOutput(); }
  bool check(std::vector<std::int16_t> &) override { return transport_.hungUp(); }

private:
  SocketTransport transport_;
  std::string context_;
};

} // namespace tervane::port
