#include "link/line_event_text.h"

#include "port/comm_events.h"

namespace tervane::link {

std::optional<std::string_view> lineEventText(std::int16_t code) {
  using namespace tervane::port;
  switch (code) {
  case kEventBreak:
    return "Break";
  case kEventCtsTimeout:
    return "CTS Timeout";
  case kEventDsrTimeout:
    return "DSR Timeout";
  case kEventFrame:
    return "Framing Error";
  case kEventOverrun:
    return "Data lost";
  case kEventCdTimeout:
    return "CD Timeout";
  case kEventRxOverflow:
    return "Rx overflow";
  case kEventRxParity:
    return "Parity Error";
  case kEventTxFull:
    return "Tx overflow";
  case kEventDcb:
    return "Unexpected DCB Error";
  // Without this the status would go on claiming a healthy open port after
  // the adapter was unplugged. The component waits for it to come back.
  case kEventDeviceLost:
    return "Device disconnected; opens again when it returns";
  case kEventDeviceGone:
    return "Device disconnected";
  default:
    return std::nullopt;
  }
}

} // namespace tervane::link
