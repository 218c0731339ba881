#include "window/widget_controls.h"

#include <algorithm>
#include <utility>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include "incoming/incoming_view.h"
#include "window/command_box.h"
#include "window/shown_text.h"

namespace tervane::window {

namespace {

QString qt(const std::string &text) { return QString::fromStdString(text); }

// A status text may hold what came from outside the program (a device path,
// a mapping, a server's answer) at any length. The label shows it cut to what
// costs little to lay out, far more than it has room for; the record keeps
// the whole text.
void setLabel(QLabel *label, const std::string &text) {
  if (label)
    label->setText(cutToLength(text, kLabelTextLimit));
}

void setEnabled(QWidget *widget, bool enabled) {
  if (widget)
    widget->setEnabled(enabled);
}

} // namespace

QColor toQColor(link::Colour colour) {
  return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                static_cast<int>((colour >> 16) & 0xFF));
}

WidgetControls::WidgetControls(const ControlWidgets &widgets) : w_(widgets) {
  slices_.setSingleShot(true);
  slices_.setInterval(0);
  QObject::connect(&slices_, &QTimer::timeout, [this] { appendNextSlice(); });
}

QComboBox *WidgetControls::list(link::List which) const {
  const auto i = static_cast<std::size_t>(which);
  return i < w_.lists.size() ? w_.lists[i] : nullptr;
}

void WidgetControls::addItem(link::List which, const std::string &item) {
  if (QComboBox *box = list(which))
    box->addItem(qt(item));
}

void WidgetControls::selectIndex(link::List which, int index) {
  QComboBox *box = list(which);
  // -1 selects nothing; anything past the items is refused, as a list
  // box refuses an index it does not have.
  if (box && index >= -1 && index < box->count())
    box->setCurrentIndex(index);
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

void WidgetControls::setSerialLabel(const std::string &text) { setLabel(w_.serial, text); }

void WidgetControls::setSettingsLabel(const std::string &text) { setLabel(w_.settings, text); }

void WidgetControls::setErrorLabel(const std::string &text) { setLabel(w_.lastError, text); }

void WidgetControls::setErrorColour(link::Colour colour) {
  if (!w_.lastError)
    return;
  QPalette palette = w_.lastError->palette();
  palette.setColor(QPalette::WindowText, toQColor(colour));
  w_.lastError->setPalette(palette);
}

void WidgetControls::setSendEnabled(bool enabled) { setEnabled(w_.send, enabled); }

void WidgetControls::setCommandEnabled(bool enabled) { setEnabled(w_.command, enabled); }

std::optional<std::string> WidgetControls::commandText() const {
  if (!w_.command)
    return std::nullopt;
  return w_.command->command().toStdString(); // all of it, however long
}

void WidgetControls::timeIncoming(std::span<const port::ReadTime> times) {
  nextTimes_.clear();
  for (const port::ReadTime &t : times)
    nextTimes_.push_back({t.offset, t.ms});
}

void WidgetControls::appendIncoming(std::string_view text) {
  std::vector<incoming::TextTime> times = std::exchange(nextTimes_, {});
  if (!w_.incoming)
    return;
  if (pending_.empty() && text.size() <= kAppendSlice) {
    appendNow(text, times);
    return;
  }
  pending_.push_back({std::string(text), false, std::move(times)});
  appendNextSlice();
}

void WidgetControls::markIncoming(const std::string &text) {
  if (!w_.incoming)
    return;
  if (pending_.empty()) {
    w_.incoming->appendMark(qt(text));
    return;
  }
  pending_.push_back({text, true, {}});
}

void WidgetControls::amendLastMark(const std::string &text) {
  if (!w_.incoming)
    return;
  for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
    if (it->mark) {
      it->text = text;
      return;
    }
  }
  w_.incoming->amendLastMark(qt(text));
}

void WidgetControls::after(std::chrono::milliseconds delay, std::function<void()> then) {
  // Tied to a widget of the window, so it dies with the window; precise, as
  // the break it ends is timed by it.
  QObject *context = w_.command ? static_cast<QObject *>(w_.command) : QCoreApplication::instance();
  QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(then));
}

std::size_t WidgetControls::pendingIncoming() const {
  std::size_t bytes = 0;
  for (const Pending &p : pending_)
    bytes += p.mark ? 0 : p.text.size();
  return bytes - pendingHead_;
}

void WidgetControls::appendWaitingMarks() {
  // Marks waiting at the front go in at once: they cost nothing.
  while (!pending_.empty() && pending_.front().mark) {
    w_.incoming->appendMark(qt(pending_.front().text));
    pending_.pop_front();
  }
}

void WidgetControls::appendNextSlice() {
  appendWaitingMarks();
  if (pending_.empty())
    return;
  const std::string &front = pending_.front().text;
  std::size_t end = std::min(front.size(), pendingHead_ + kAppendSlice);
  // A slice ends between characters: the area takes whole UTF-8 sequences.
  while (end < front.size() && end > pendingHead_ &&
         (static_cast<unsigned char>(front[end]) & 0xC0) == 0x80)
    --end;
  if (end == pendingHead_)
    end = std::min(front.size(), pendingHead_ + kAppendSlice);
  // The slice's own times, at offsets in it; one read that began before
  // it goes on at its start.
  std::vector<incoming::TextTime> times;
  for (const incoming::TextTime &t : pending_.front().times) {
    if (t.offset >= end)
      break;
    if (t.offset <= pendingHead_)
      times.assign(1, {0, t.ms});
    else
      times.push_back({t.offset - pendingHead_, t.ms});
  }
  appendNow(std::string_view(front).substr(pendingHead_, end - pendingHead_), times);
  pendingHead_ = end;
  if (pendingHead_ == front.size()) {
    pending_.pop_front();
    pendingHead_ = 0;
  }
  appendWaitingMarks();
  if (!pending_.empty())
    slices_.start(); // after the events waiting now, the user's among them
}

void WidgetControls::appendNow(std::string_view text, std::span<const incoming::TextTime> times) {
  IncomingView *area = w_.incoming;
  area->timeNext(times);
  // Appended after whatever the user typed; the view's store takes the
  // UTF-8 as it is, at the cost of what is added, however much it holds.
  area->appendUtf8(text);

  // The caret goes just before the last character, also when what was taken
  // adds nothing to see (the LF of a CR LF already shown as a break). The
  // view follows the newest text on its own while it shows the end; placing
  // the caret neither scrolls nor takes away a selection the user is about
  // to copy.
  if (const qsizetype length = area->length(); length > 0)
    area->placeCaret(length - 1);
}

} // namespace tervane::window
