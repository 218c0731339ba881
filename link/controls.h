// The window's controls as the serial link logic drives them. The window
// layer implements this over Qt widgets; tests implement it with plain
// fields. A setter that cannot do its work leaves its control as it was and
// says nothing: every step of a procedure runs on its own, so no caller would
// act on the outcome. A getter that cannot read returns nothing, and the
// capture or test that needed it is skipped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "port/read_times.h"

namespace tervane::link {

enum class List {
  Port,
  BaudRate,
  Parity,
  DataBits,
  StopBits,
  FlowControl,
  DTR,
  RTS,
  InputTerminator,
  OutputTerminator,
};

// Text colour as 0x00BBGGRR: red is 255, green is 65280.
using Colour = std::uint32_t;
inline constexpr Colour kRed = 255;
inline constexpr Colour kGreen = 65280;

class Controls {
public:
  virtual ~Controls() = default;

  virtual void addItem(List list, const std::string &item) = 0;
  virtual void selectIndex(List list, int index) = 0;
  virtual std::optional<int> selectedIndex(List list) const = 0;
  virtual std::optional<std::string> selectedText(List list) const = 0;

  virtual void setSerialLabel(const std::string &text) = 0;   // lblSerial
  virtual void setSettingsLabel(const std::string &text) = 0; // lblSerialSettings
  virtual void setErrorLabel(const std::string &text) = 0;    // lblSerialLastError
  virtual void setErrorColour(Colour colour) = 0;             // lblSerialLastError
  virtual void setSendEnabled(bool enabled) = 0;              // btnSerialSend
  virtual void setCommandEnabled(bool enabled) = 0;           // edtSerialCommand
  virtual std::optional<std::string> commandText() const = 0; // edtSerialCommand

  // mmoSerialIncoming: append text at the very end (after anything the user
  // typed), then put the caret just before the last character. The text is
  // already folded for display (see LineBreakFolder) and may be empty when
  // what was taken shows nothing new; the caret is placed all the same.
  virtual void appendIncoming(std::string_view text) = 0;
  // mmoSerialIncoming: when the text of the next appendIncoming was read,
  // each read's time at its offset in that text (read_times.h). Called just
  // before it; an area that shows no times ignores them.
  virtual void timeIncoming(std::span<const port::ReadTime> times) { (void)times; }
  // mmoSerialIncoming: a mark between the received text (a connection
  // opened, closed, lost), after everything appended so far. It is not
  // text: the area draws it as a line of its own.
  virtual void markIncoming(const std::string &text) = 0;
  // Gives the last mark a new text (a gap that has ended).
  virtual void amendLastMark(const std::string &text) = 0;

  // A one-off timer of the window: runs `then` once from the event loop
  // after `delay`; nothing waits meanwhile. The window owns the timer and
  // the link alike, so `then` never runs once the link is gone.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> then) = 0;
};

} // namespace tervane::link
