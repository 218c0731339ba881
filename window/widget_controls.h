// The window's controls as the serial link logic sees them, over the Qt
// widgets of the main window. This is the one place that writes into the
// incoming text area, so the widget behind it can change without the rest of
// the window noticing.
#pragma once

#include <array>

#include <QColor>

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

// 0x00BBGGRR, red in the lowest byte.
QColor toQColor(link::Colour colour);

class WidgetControls final : public link::Controls {
public:
  explicit WidgetControls(const ControlWidgets &widgets) : w_(widgets) {}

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

  void appendIncoming(std::string_view text) override;

private:
  QComboBox *list(link::List which) const;

  ControlWidgets w_;
};

} // namespace tervane::window
