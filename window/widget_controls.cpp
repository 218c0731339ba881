#include "window/widget_controls.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include "incoming/incoming_view.h"

namespace tervane::window {

namespace {

QString qt(const std::string &text) { return QString::fromStdString(text); }

bool setLabel(QLabel *label, const std::string &text) {
  if (!label)
    return false;
  label->setText(qt(text));
  return true;
}

bool setEnabled(QWidget *widget, bool enabled) {
  if (!widget)
    return false;
  widget->setEnabled(enabled);
  return true;
}

} // namespace

QColor toQColor(link::Colour colour) {
  return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                static_cast<int>((colour >> 16) & 0xFF));
}

QComboBox *WidgetControls::list(link::List which) const {
  const auto i = static_cast<std::size_t>(which);
  return i < w_.lists.size() ? w_.lists[i] : nullptr;
}

bool WidgetControls::addItem(link::List which, const std::string &item) {
  QComboBox *box = list(which);
  if (!box)
    return false;
  box->addItem(qt(item));
  return true;
}

bool WidgetControls::selectIndex(link::List which, int index) {
  QComboBox *box = list(which);
  // -1 selects nothing; anything past the items is refused, as a list
  // box refuses an index it does not have.
  if (!box || index < -1 || index >= box->count())
    return false;
  box->setCurrentIndex(index);
  return true;
}

std::optional<int> WidgetControls::selectedIndex(link::List which) const {
  if (QComboBox *box = list(which))
    return box->currentIndex();
  return std::nullopt;
}

std::optional<std::string> WidgetControls::selectedText(link::List which) const {
  if (QComboBox *box = list(which))
    return box->currentText().toStdString();
  return std::nullopt;
}

bool WidgetControls::setSerialLabel(const std::string &text) { return setLabel(w_.serial, text); }

bool WidgetControls::setSettingsLabel(const std::string &text) {
  return setLabel(w_.settings, text);
}

bool WidgetControls::setErrorLabel(const std::string &text) { return setLabel(w_.lastError, text); }

bool WidgetControls::setErrorColour(link::Colour colour) {
  if (!w_.lastError)
    return false;
  QPalette palette = w_.lastError->palette();
  palette.setColor(QPalette::WindowText, toQColor(colour));
  w_.lastError->setPalette(palette);
  return true;
}

bool WidgetControls::setSendEnabled(bool enabled) { return setEnabled(w_.send, enabled); }

bool WidgetControls::setCommandEnabled(bool enabled) { return setEnabled(w_.command, enabled); }

std::optional<std::string> WidgetControls::commandText() const {
  if (!w_.command)
    return std::nullopt;
  return w_.command->text().toStdString();
}

bool WidgetControls::appendIncoming(std::string_view text) {
  IncomingView *area = w_.incoming;
  if (!area)
    return false;
  // Appended after whatever the user typed; the view's store takes it at
  // the cost of what is added, however much it already holds.
  if (!text.empty())
    area->appendText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));

  // The caret goes just before the last character, also when what was taken
  // adds nothing to see (the LF of a CR LF already shown as a break). The
  // view follows the newest text on its own while it shows the end; placing
  // the caret neither scrolls nor takes away a selection the user is about
  // to copy.
  if (const qsizetype length = area->length(); length > 0)
    area->placeCaret(length - 1);
  return true;
}

} // namespace tervane::window
