// The window's controls as the serial link logic sees them, over the Qt
// widgets of the main window. This is the one place that writes into the
// incoming text area, so the widget behind it can change without the rest of
// the window noticing.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include <QColor>
#include <QTimer>

#include "incoming/text/line_times.h"
#include "link/controls.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace tervane::incoming {
class IncomingView;
}

namespace tervane::window {

class CommandBox;
using incoming::IncomingView;

// The widgets the adapter drives; they belong to the window, which outlives
// the adapter.
struct ControlWidgets {
  std::array<QComboBox *, 10> lists{}; // indexed by link::List
  QLabel *serial = nullptr;
  QLabel *settings = nullptr;
  QLabel *lastError = nullptr;
  CommandBox *command = nullptr;
  QPushButton *send = nullptr;
  IncomingView *incoming = nullptr;
};

// How much received text goes into the incoming area in one turn of the event
// loop. A tick can take tens of megabytes from a port flooded at full speed;
// the area takes about 150 MB/s, so a turn of a megabyte keeps the window
// answering within a few milliseconds while the rest goes in behind it.
inline constexpr std::size_t kAppendSlice = std::size_t{1} << 20;

// 0x00BBGGRR, red in the lowest byte.
QColor toQColor(link::Colour colour);

class WidgetControls final : public link::Controls {
public:
  explicit WidgetControls(const ControlWidgets &widgets);

  void addItem(link::List list, const std::string &item) override;
  void selectIndex(link::List list, int index) override;
  std::optional<int> selectedIndex(link::List list) const override;
  std::optional<std::string> selectedText(link::List list) const override;

  void setSerialLabel(const std::string &text) override;
  void setSettingsLabel(const std::string &text) override;
  void setErrorLabel(const std::string &text) override;
  void setErrorColour(link::Colour colour) override;
  void setSendEnabled(bool enabled) override;
  void setCommandEnabled(bool enabled) override;
  std::optional<std::string> commandText() const override;

  // Text beyond kAppendSlice is appended a slice at a time, in order, from
  // the event loop; text appended meanwhile goes in after it.
  void appendIncoming(std::string_view text) override;
  // The times go with the text of the next appendIncoming, slice by slice.
  void timeIncoming(std::span<const port::ReadTime> times) override;
  // A mark goes in after all text pending, in order.
  void markIncoming(const std::string &text) override;
  void amendLastMark(const std::string &text) override;
  void after(std::chrono::milliseconds delay, std::function<void()> then) override;
  // Received text not yet in the area.
  std::size_t pendingIncoming() const;

private:
  QComboBox *list(link::List which) const;
  void appendNextSlice();
  void appendWaitingMarks();
  void appendNow(std::string_view text, std::span<const incoming::TextTime> times);

  ControlWidgets w_;
  struct Pending {
    std::string text;
    bool mark = false;                     // a connection mark, not text
    std::vector<incoming::TextTime> times; // when its text was read
  };
  std::vector<incoming::TextTime> nextTimes_; // for the next appendIncoming
  std::deque<Pending> pending_;
  std::size_t pendingHead_ = 0; // bytes of pending_.front() already appended
  QTimer slices_;
};

} // namespace tervane::window
