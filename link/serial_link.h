// The procedures behind the main window: the load step, SaveSerialTab,
// SetCommPortMode, the tick (UpdateSerialStatus, CheckForSerialCommand), the
// send procedure (and the commands it sent, for recall), the sending of one
// control character or a break, the line event handler, and the log of
// received text that the user may start. They act on the state record, the
// serial port component and the window's controls, all handed in, so they
// run in tests with fakes for both.
//
// Every step runs on its own: a step that fails is skipped and the next one
// runs. Only SetCommPortMode turns a failure into text for the user.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "link/command_history.h"
#include "link/controls.h"
#include "link/line_break_folder.h"
#include "link/received_log.h"
#include "link/serial_state.h"
#include "port/comm_control.h"

namespace tervane::link {

inline constexpr std::int16_t kPortTrue = -1;
inline constexpr std::int16_t kPortFalse = 0;
// How long SendBreak holds the line in a break.
inline constexpr std::chrono::milliseconds kBreakLength{250};

class SerialLink {
public:
  SerialLink(SerialState &state, port::CommControl &comm, Controls &controls)
      : state_(state), comm_(comm), controls_(controls) {}

  void Load();                                   // window load
  void SaveSerialTab();                          // Open Connection, first
  void SetCommPortMode(std::int16_t portStatus); // Open (-1) / Close (0)
  void Tick();                                   // UpdateSerialStatus, CheckForSerialCommand
  void CheckForSerialCommand();
  void SendCommand(); // click on Send
  // A control character a console needs (Ctrl+C is 0x03), written alone at
  // once: no terminator, no trimming, not kept for recall. Like Send, it
  // writes only to a port known to be open.
  void SendControl(char code);
  // A break on the line of about a quarter of a second, what a console
  // takes for "attention" (a debugger's prompt, a magic SysRq key): Break on
  // now, off when the window's one-off timer fires, so the loop never waits
  // for it. Like Send, only to a port known to be open; a break under way
  // goes on as it is. A failure becomes the last-error text, as a line error
  // does (a raw TCP port has no way to send one).
  void SendBreak();
  // The component's OnComm: a line error becomes its text; a device that
  // came back is opened again (SetCommPortMode with the captured record).
  void OnComm();

  // The commands Send has written in this run.
  CommandHistory &history() { return history_; }

  // From startLog on, every tick's received text is also appended to the file
  // at `path` as it came (before its line breaks are folded for the area),
  // until stopLog, across Close and Open Connection. A file that cannot be
  // opened is given back and leaves the log as it was. Nothing the log does
  // reaches the last-error text or the incoming area.
  [[nodiscard]] std::optional<LogError> startLog(const std::string &path);
  void stopLog();
  bool logging() const { return log_.isOpen(); }
  // A write that failed has stopped the log: its error, given once (the
  // window asks after each tick).
  std::optional<LogError> takeLogFailure() { return std::exchange(logFailure_, std::nullopt); }

  // Open Connection as the window wires it. Each Open and Close Connection
  // leaves a mark in the incoming area, so the history of several
  // connections reads as such.
  void OpenConnection() {
    SaveSerialTab();
    SetCommPortMode(kPortTrue);
    markOpened();
  }
  void CloseConnection() {
    const bool wasOpen = portIsOpen();
    SetCommPortMode(kPortFalse);
    if (wasOpen)
      markClosed();
  }

  // The clock the marks are stamped with: local wall-clock time.
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  void setClock(Clock clock) { clock_ = std::move(clock); }
  // The gap of a device that went away: "COM3 disconnected 12:03:04.123"
  // while it is away, then the same mark becomes "COM3 disconnected
  // 12:03:04.123, open again 12:03:05.456" when it is open again.
  void markDisconnected(std::chrono::system_clock::time_point at);
  void markReopened(std::chrono::system_clock::time_point at);

private:
  // The log's own line for a gap, and what passes everything received to it.
  void logGap(const std::string &mark);
  void logReceived(std::string_view text);
  void UpdateSerialStatus();
  bool portIsOpen() const;
  std::string portName() const;
  void markOpened();
  void markClosed();
  void endBreak();
  void failed(const port::PortError &error);

  SerialState &state_;
  port::CommControl &comm_;
  Controls &controls_;
  LineBreakFolder folder_;
  CommandHistory history_;
  ReceivedLog log_;
  std::optional<LogError> logFailure_;
  bool loggedLineEnd_ = true; // whether the log's last byte ends a line
  Clock clock_ = [] { return std::chrono::system_clock::now(); };
  std::string gapMark_;   // the mark of a gap not ended yet
  bool breaking_ = false; // a break started, its end not yet run
};

// "12:03:04.123": the local time of day, to the millisecond.
std::string clockText(std::chrono::system_clock::time_point at);

// "9600,N,8,1" from the captured fields.
std::string settingsText(const SerialState &state);

} // namespace tervane::link
