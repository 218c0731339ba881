// The codes CommEvent takes (port/comm_control.h), in a header of their own so
// that what makes or reads line events (the driver's counters, the RFC 2217
// notifications, the link's error texts) needs nothing else of the component.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tervane::port {

inline constexpr std::int16_t kEventBreak = 1001;
inline constexpr std::int16_t kEventCtsTimeout = 1002;
inline constexpr std::int16_t kEventDsrTimeout = 1003;
inline constexpr std::int16_t kEventFrame = 1004;
inline constexpr std::int16_t kEventOverrun = 1006;
inline constexpr std::int16_t kEventCdTimeout = 1007;
inline constexpr std::int16_t kEventRxOverflow = 1008;
inline constexpr std::int16_t kEventRxParity = 1009;
inline constexpr std::int16_t kEventTxFull = 1010;
inline constexpr std::int16_t kEventDcb = 1011;
// Ours: the device went away (hang-up, adapter unplugged). The port is closed
// by the time OnComm reports it, and the component waits for the device to
// come back (serial_comm.h).
inline constexpr std::int16_t kEventDeviceLost = 1100;
// Ours: the device went away, as for kEventDeviceLost, and nothing waits for
// it: the user opens the port again.
inline constexpr std::int16_t kEventDeviceGone = 1102;
// Ours: the device the component waits for may be back. The port is still
// closed; the handler opens it again from within OnComm, as the program's own
// reopen (serial_comm.h says what that changes).
inline constexpr std::int16_t kEventDeviceReturned = 1101;

// Appends `event` unless `events` has it already: a line that reports the
// same kind of error many times over in one batch raises it once.
inline void addEventOnce(std::vector<std::int16_t> &events, std::int16_t event) {
  if (std::find(events.begin(), events.end(), event) == events.end())
    events.push_back(event);
}

} // namespace tervane::port
