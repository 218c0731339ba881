// The serial port component, over either kind of port: a Linux terminal
// device (termios2), or a serial port on a device server across the network
// when TERVANE_COM<n> maps the port to rfc2217:// or tcp://. Which line that
// is, and how it is opened, is line_opener.h.
//
// Properties are plain values while the port is closed and are applied at
// open; those that the line uses (Settings, Handshaking, DTREnable, RTSEnable)
// are applied at once while it is open, and a value the device refuses leaves
// the one in force. Opening takes the whole configuration or fails and leaves
// nothing open.
//
// I/O is driven by the caller's event loop through EventSource: watch() names
// the descriptor and whether to wait for reading (unless the receive buffer is
// full) and writing (while output is queued); onReadable drains the line
// into the receive buffer, onWritable sends queued output, onPeriodicCheck
// looks for line events and for a hang-up. Nothing else blocks.
//
// OnComm is raised only from those three calls: for a line error counted by
// the driver (tty/line_counters.h) or notified by the server, and when the device
// goes away (kEventDeviceLost when it is waited for, below; kEventDeviceGone
// when not: a pseudo-terminal named by its own path, whose number goes to
// the next one made, or no watch to be had). kEventRxOverflow
// means received bytes were lost, which only the driver can tell (its count
// of dropped input rises): a full receive buffer loses nothing, since the
// component just stops reading and the kernel, and flow control if on, hold
// the rest until Input makes room. When the device goes away, the component
// has stopped watching its descriptor (watchChanged was called with fd -1)
// and closed it before OnComm is raised, so the loop never sees a dead
// descriptor.
//
// A terminal device on this machine that goes away, or that an open finds
// missing (no such file, device or address), is waited for while the port is
// closed (tty/device_return.h): watch() then names the wait's descriptor, for
// reading, and onReadable takes what woke it. When the device may be back
// (the same one as was open; after an open that found nothing, any),
// kEventDeviceReturned is raised, and the handler is expected to open the
// port again from within it, with the whole configuration, as Open Connection
// does. That is the program's own reopen: while the event is being raised,
// closing the port does not end the wait, an open keeps what waited in the
// driver (the device's first words) and what was received before the loss,
// another device at the path is not opened (the error says what is there),
// and a node that is there but does not open yet is tried again after a
// short pause. An open that succeeds ends the wait; so does any open or
// close the caller makes at another time (the user's Open or Close
// Connection), and so does destroying the component.
//
// A network port is waited for the same way when its connection is lost, or
// when an open finds no server (connection refused, host unreachable, no
// answer, a name not found): the server is tried again at growing pauses,
// without blocking (net/server_return.h), and when one try has connected
// (and for RFC 2217 negotiated, and had the port's configuration answered)
// kEventDeviceReturned is raised. The handler's open then takes that
// connection: with the same configuration it has nothing left to wait for;
// with another, it sends it and waits at most kReturnStartDeadline. A
// failure there is tried again after the next pause, and the procedure's
// repeated attempts fail at once with it.
//
// Not supported, refused with an error: binary input mode (InputMode 1),
// end-of-file handling (EOFEnable true), per-character notification
// (RThreshold or SThreshold other than 0).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "port/comm_control.h"
#include "port/event_source.h"
#include "port/line_device.h"
#include "port/line_opener.h"
#include "port/line_settings.h"
#include "port/net/server_return.h"
#include "port/receive_buffer.h"
#include "port/tty/device_return.h"

namespace tervane::port {

// The receive buffer holds at least this much (or InBufferSize if larger)
// before it stops reading: over two minutes at 256000 baud, and what a
// pseudo-terminal written flat out delivers between two ticks 250 ms apart,
// so that the buffer filling up never sets the pace.
inline constexpr std::size_t kMinReceiveCapacity = std::size_t{32} << 20;

// How long the settings sent to a server that came back may wait for its
// answers: one round trip, and the grace for DTR and RTS left unanswered
// (net/rfc2217_exchange.h), on a server that answered the try just now.
inline constexpr std::chrono::milliseconds kReturnStartDeadline{300};

class SerialComm final : public CommControl, public EventSource {
public:
  SerialComm();
  ~SerialComm() override;
  SerialComm(const SerialComm &) = delete;
  SerialComm &operator=(const SerialComm &) = delete;

  Result<bool> PortOpen() const override;
  Status SetPortOpen(bool open) override;

  Result<std::int16_t> CommPort() const override;
  Status SetCommPort(std::int16_t port) override;

  Result<std::string> Settings() const override;
  Status SetSettings(const std::string &settings) override;

  Result<bool> DTREnable() const override;
  Status SetDTREnable(bool enable) override;
  Result<bool> RTSEnable() const override;
  Status SetRTSEnable(bool enable) override;
  // False while the port is closed; setting it then fails. Closing the port
  // ends a break first.
  Result<bool> Break() const override;
  Status SetBreak(bool on) override;
  Result<bool> EOFEnable() const override;
  Status SetEOFEnable(bool enable) override;

  Result<std::int32_t> Handshaking() const override;
  Status SetHandshaking(std::int32_t mode) override;

  Result<std::int16_t> InBufferSize() const override;
  Status SetInBufferSize(std::int16_t size) override;
  Result<std::int16_t> OutBufferSize() const override;
  Status SetOutBufferSize(std::int16_t size) override;

  Result<std::int16_t> InputLen() const override;
  Status SetInputLen(std::int16_t len) override;
  Result<std::int32_t> InputMode() const override;
  Status SetInputMode(std::int32_t mode) override;
  Result<bool> NullDiscard() const override;
  Status SetNullDiscard(bool discard) override;
  Result<std::int16_t> RThreshold() const override;
  Status SetRThreshold(std::int16_t threshold) override;
  Result<std::int16_t> SThreshold() const override;
  Status SetSThreshold(std::int16_t threshold) override;

  // Closing the port empties the receive buffer; after a loss of the device
  // the text received before it stays readable until taken or the port is
  // opened again.
  Result<std::int16_t> InBufferCount() const override;
  Result<std::string> Input() override;
  Result<std::vector<ReadTime>> InputTimes() const override { return inputTimes_; }
  // Fails only when the port is closed. A write error is not reported here
  // but by onWritable, as the device being lost.
  Status SetOutput(const std::string &text) override;

  Result<std::int16_t> CommEvent() const override;

  IoWatch watch() const override;
  void onReadable() override;
  void onWritable() override;
  void onPeriodicCheck() override;

private:
  Status applyLine(const LineSettings &settings, std::int32_t handshaking);
  Status openLine();
  void closeDevice();
  // False when nothing waits: the watch could not be made.
  bool startWaiting(const DevicePath &device, std::optional<DeviceIdentity> expected);
  bool startServerWait(const RemotePort &remote);
  void stopWaiting();
  // The wait's descriptor woke the loop.
  void onWaitReadable();
  void onServerReadable();
  // The program's own open of a network port whose server came back: the
  // connection of the try that got through, started.
  Result<std::unique_ptr<LineDevice>> openReturned();
  // Reads what the line has into the receive buffer; false when it is gone.
  bool drain(std::vector<std::int16_t> &events);
  void loseDevice(std::vector<std::int16_t> &events);
  void updateWatch();
  void raise(const std::vector<std::int16_t> &events);

  std::int16_t port_ = 1;
  LineSettings settings_;
  bool dtr_ = false;
  bool rts_ = false;
  bool break_ = false; // a break started on the open line and not ended
  std::int32_t handshaking_ = 0;
  std::int16_t inBufferSize_ = 1024;
  std::int16_t outBufferSize_ = 512; // no limit on the queue; kept for readback
  std::int16_t inputLen_ = 0;
  bool nullDiscard_ = false;
  std::int16_t commEvent_ = 0;

  std::unique_ptr<LineDevice> device_;
  ReceiveBuffer received_{kMinReceiveCapacity};
  ReadTimes readTimes_;              // when what waits in received_ was read
  std::vector<ReadTime> inputTimes_; // when what Input took last was read
  IoWatch announced_;

  // The local device open now, or lost last, as it was when it opened: what
  // a return must match.
  std::optional<DevicePath> local_;
  DeviceIdentity identity_;
  // While the port is closed: waiting for its device to come back.
  DeviceReturn awaited_;
  // The network port open now, or lost last; while the port is closed, the
  // wait for its server.
  std::optional<RemotePort> remote_;
  ServerReturn returning_;
  bool reopening_ = false; // kEventDeviceReturned is being raised

  LineOpener opener_;
};

} // namespace tervane::port
