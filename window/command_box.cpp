#include "window/command_box.h"

#include <algorithm>
#include <initializer_list>
#include <limits>

#include <QAction>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

namespace tervane::window {

namespace {

// Room left on the far side of the caret when a stretch is set around a
// selection, so that the selection can go on growing there.
constexpr qsizetype kMargin = 1024;

bool isAny(const QKeyEvent *event, std::initializer_list<QKeySequence::StandardKey> keys) {
  return std::any_of(keys.begin(), keys.end(), [&](auto key) { return event->matches(key); });
}

// The keys with which the line edit goes to its start or its end (Home,
// End; Ctrl+Home and Ctrl+End it leaves alone).
bool movesToStart(const QKeyEvent *event) {
  return isAny(event, {QKeySequence::MoveToStartOfLine, QKeySequence::MoveToStartOfBlock,
                       QKeySequence::SelectStartOfLine, QKeySequence::SelectStartOfBlock});
}

bool movesToEnd(const QKeyEvent *event) {
  return isAny(event, {QKeySequence::MoveToEndOfLine, QKeySequence::MoveToEndOfBlock,
                       QKeySequence::SelectEndOfLine, QKeySequence::SelectEndOfBlock});
}

bool deletes(const QKeyEvent *event) {
  return event->key() == Qt::Key_Backspace ||
         isAny(event, {QKeySequence::Delete, QKeySequence::Backspace,
                       QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord,
                       QKeySequence::DeleteEndOfLine, QKeySequence::DeleteCompleteLine});
}

// A key the line edit takes as text to insert.
bool typesText(const QKeyEvent *event) {
  const QString text = event->text();
  return !text.isEmpty() && text.at(0).isPrint() &&
         !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

// Keys that neither move the caret nor change the text (a modifier pressed
// on its own comes before every shortcut).
bool leavesCaret(const QKeyEvent *event) {
  switch (event->key()) {
  case Qt::Key_Shift:
  case Qt::Key_Control:
  case Qt::Key_Alt:
  case Qt::Key_AltGr:
  case Qt::Key_Meta:
  case Qt::Key_Super_L:
  case Qt::Key_Super_R:
  case Qt::Key_CapsLock:
  case Qt::Key_NumLock:
    return true;
  default:
    return isAny(event, {QKeySequence::Undo, QKeySequence::Redo, QKeySequence::Copy,
                         QKeySequence::SelectAll});
  }
}

// A context menu entry's caption, without the shortcut shown after a tab.
QString captionOf(const QAction *action) { return action->text().section(QLatin1Char('\t'), 0, 0); }

} // namespace

CommandBox::CommandBox(QWidget *parent) : QLineEdit(parent) {
  // A line edit cuts what is typed or pasted at 32767 characters without a
  // word; a pasted script or blob is taken whole instead.
  setMaxLength(std::numeric_limits<int>::max());
  // The context menu's Delete entry goes to the line edit's editing object.
  for (QObject *child : children())
    if (qstrcmp(child->metaObject()->className(), "QWidgetLineControl") == 0)
      lineControl_ = child;

  // The user's edits come first as textEdited, then as textChanged; a text
  // changed with no edit was set by code (setText, clear), and is the whole
  // command. The check after an edit waits for the edit to be done.
  connect(this, &QLineEdit::textEdited, this, [this] {
    edited_ = true;
    QMetaObject::invokeMethod(
        this, [this] { afterEdit(); }, Qt::QueuedConnection);
  });
  connect(this, &QLineEdit::textChanged, this, [this] {
    if (!edited_ && !showing_ && holding_) {
      holding_ = false;
      whole_ = QString();
      start_ = taken_ = 0;
    }
    edited_ = false;
  });
  connect(this, &QLineEdit::selectionChanged, this, [this] {
    if (!showing_)
      wholeSelected_ = false;
  });
}

QString CommandBox::command() const {
  if (!holding_)
    return text();
  const QStringView all(whole_);
  QString command;
  command.reserve(whole_.size() - taken_ + text().size());
  command += all.left(start_);
  command += text();
  command += all.mid(start_ + taken_);
  return command;
}

void CommandBox::setCommand(const QString &command) {
  takeCommand(command, command.size(), command.size());
}

bool CommandBox::wholeSelected() const {
  const bool lineSelected =
      hasSelectedText() && selectionStart() == 0 && selectionLength() == text().size();
  return lineSelected && (!holding_ || wholeSelected_);
}

qsizetype CommandBox::caret() const { return (holding_ ? start_ : 0) + cursorPosition(); }

qsizetype CommandBox::anchor() const {
  if (!hasSelectedText())
    return caret();
  const int first = selectionStart(), last = selectionEnd();
  return (holding_ ? start_ : 0) + (cursorPosition() == first ? last : first);
}

void CommandBox::takeCommand(QString all, qsizetype caret, qsizetype anchor, qsizetype from) {
  const qsizetype length = all.size();
  caret = std::clamp<qsizetype>(caret, 0, length);
  anchor = std::clamp<qsizetype>(anchor, 0, length);
  QString part;
  if (length <= kWholeLimit) {
    holding_ = false;
    whole_ = QString();
    from = start_ = 0;
    taken_ = length;
    part = std::move(all);
  } else {
    if (from < 0) {
      // Around the caret and the selection if they fit with room to grow;
      // else a selection keeps where it began, and reaches as far from
      // there as the stretch does.
      if (std::abs(caret - anchor) <= kStretch - 2 * kMargin)
        from = (caret + anchor) / 2 - kStretch / 2;
      else
        from = caret < anchor ? anchor - kStretch : anchor;
    }
    from = std::clamp<qsizetype>(from, 0, length - kStretch);
    if (from > 0 && all.at(from).isLowSurrogate())
      --from;
    qsizetype to = std::min(from + kStretch, length);
    if (to < length && all.at(to).isLowSurrogate())
      ++to;
    part = all.mid(from, to - from);
    whole_ = std::move(all);
    start_ = from;
    taken_ = to - from;
    holding_ = true;
  }
  showing_ = true;
  setText(part); // which also drops the line edit's undo steps
  const auto local = [&](qsizetype at) {
    return static_cast<int>(std::clamp<qsizetype>(at - from, 0, part.size()));
  };
  if (local(anchor) == local(caret))
    setCursorPosition(local(caret));
  else
    setSelection(local(anchor), local(caret) - local(anchor));
  showing_ = false;
  wholeSelected_ = false;
}

void CommandBox::replace(qsizetype from, qsizetype to, const QString &text) {
  QString all = command();
  all.replace(from, to - from, text);
  const qsizetype at = from + text.size();
  takeCommand(std::move(all), at, at);
}

bool CommandBox::pasteLong(QClipboard::Mode mode) {
  if (isReadOnly())
    return false;
  const QString clip = QGuiApplication::clipboard()->text(mode);
  const bool whole = wholeSelected();
  if (!holding_ && text().size() - selectedText().size() + clip.size() <= kWholeLimit)
    return false; // the line edit's own paste, undo step and all
  if (clip.isEmpty() && !hasSelectedText())
    return true;
  if (whole) {
    setCommand(clip);
  } else {
    const qsizetype c = caret(), a = anchor();
    replace(std::min(c, a), std::max(c, a), clip);
  }
  return true;
}

void CommandBox::selectWhole() {
  showing_ = true;
  selectAll();
  showing_ = false;
  wholeSelected_ = true;
}

void CommandBox::copyWhole() const { QGuiApplication::clipboard()->setText(command()); }

void CommandBox::clearWhole() { takeCommand(QString(), 0, 0); }

void CommandBox::followCaret(const QKeyEvent *event) {
  if (!holding_ || leavesCaret(event))
    return;
  const bool moreBefore = start_ > 0;
  const bool moreAfter = start_ + taken_ < whole_.size();
  // Home and End go to the start and the end of the command; selecting,
  // from where the selection began as far as the stretch reaches.
  const bool selecting = event->modifiers() & Qt::ShiftModifier;
  if (movesToStart(event)) {
    if (moreBefore)
      takeCommand(command(), caret(), anchor(), selecting ? anchor() - kStretch : 0);
  } else if (movesToEnd(event)) {
    if (moreAfter) {
      QString all = command();
      const qsizetype from = selecting ? anchor() : all.size() - kStretch;
      takeCommand(std::move(all), caret(), anchor(), from);
    }
  } else if ((cursorPosition() == 0 && moreBefore) ||
             (cursorPosition() == text().size() && moreAfter)) {
    takeCommand(command(), caret(), anchor());
  }
}

void CommandBox::afterEdit() {
  const qsizetype shown = text().size();
  const bool reset = holding_ ? whole_.size() - taken_ + shown <= kWholeLimit ||
                                    shown > 2 * kStretch || shown < kStretch / 4
                              : shown > kWholeLimit;
  if (reset)
    takeCommand(command(), caret(), anchor());
}

void CommandBox::changeEvent(QEvent *event) {
  QLineEdit::changeEvent(event);
  if (event->type() == QEvent::EnabledChange && !isEnabled() && menu_)
    menu_->close();
}

void CommandBox::keyPressEvent(QKeyEvent *event) {
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (recall_ && plain && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
    if (auto text = recall_(event->key() == Qt::Key_Up ? Recall::Older : Recall::Newer, command()))
      setCommand(*text);
    event->accept();
    return;
  }
  if (event->matches(QKeySequence::Paste) && pasteLong(QClipboard::Clipboard)) {
    event->accept();
    return;
  }
  if (holding_) {
    if (event->matches(QKeySequence::SelectAll)) {
      selectWhole();
      event->accept();
      return;
    }
    if (wholeSelected()) {
      if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut)) {
        copyWhole();
        if (event->matches(QKeySequence::Cut))
          clearWhole();
        event->accept();
        return;
      }
      if (deletes(event)) {
        clearWhole();
        event->accept();
        return;
      }
      if (typesText(event))
        clearWhole(); // and the line edit takes the character
    }
    followCaret(event);
  }
  QLineEdit::keyPressEvent(event);
}

void CommandBox::focusInEvent(QFocusEvent *event) {
  QLineEdit::focusInEvent(event);
  // Tabbing in selects all of the line edit's text; all of the command.
  if (holding_ && hasSelectedText() && selectionStart() == 0 && selectionLength() == text().size())
    wholeSelected_ = true;
}

void CommandBox::mousePressEvent(QMouseEvent *event) {
  QLineEdit::mousePressEvent(event);
  // A press that leaves all of the line edit's text selected is a triple
  // click, which selects all; all of the command.
  if (holding_ && event->button() == Qt::LeftButton && hasSelectedText() && selectionStart() == 0 &&
      selectionLength() == text().size())
    wholeSelected_ = true;
}

void CommandBox::mouseReleaseEvent(QMouseEvent *event) {
  // A middle click pastes the selection at the caret, as the line edit does.
  QClipboard *clipboard = QGuiApplication::clipboard();
  if (event->button() == Qt::MiddleButton && clipboard->supportsSelection() && !isReadOnly()) {
    const qsizetype length = clipboard->text(QClipboard::Selection).size();
    if (holding_ || text().size() + length > kWholeLimit) {
      deselect();
      pasteLong(QClipboard::Selection);
      event->accept();
      return;
    }
  }
  QLineEdit::mouseReleaseEvent(event);
}

void CommandBox::contextMenuEvent(QContextMenuEvent *event) {
  // The line edit's own menu; the entries that would act on the stretch
  // alone, or paste too slowly, do it here instead.
  QMenu *menu = createStandardContextMenu();
  const bool whole = holding_ && wholeSelected();
  for (QAction *action : menu->actions()) {
    const QString caption = captionOf(action);
    if (caption == QLineEdit::tr("&Paste")) {
      takeOver(action, &CommandBox::pasteFromMenu);
    } else if (holding_ && caption == QLineEdit::tr("Select All")) {
      takeOver(action, &CommandBox::selectWhole);
      action->setEnabled(!whole);
    } else if (whole && caption == QLineEdit::tr("&Copy")) {
      takeOver(action, &CommandBox::copyFromMenu);
    } else if (whole && caption == QLineEdit::tr("Cu&t")) {
      takeOver(action, &CommandBox::cutFromMenu);
    } else if (whole && caption == QLineEdit::tr("Delete")) {
      takeOver(action, &CommandBox::clearWhole);
    }
  }
  if (!entries_.empty())
    menu->addSeparator();
  for (const MenuEntry &entry : entries_) {
    QAction *action = menu->addAction(entry.caption);
    connect(action, &QAction::triggered, this, [this, run = entry.run] {
      if (isEnabled())
        run();
    });
  }
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu_ = menu;
  menu->popup(event->globalPos());
}

void CommandBox::takeOver(QAction *action, void (CommandBox::*what)()) {
  QObject::disconnect(action, nullptr, this, nullptr);
  if (lineControl_)
    QObject::disconnect(action, nullptr, lineControl_, nullptr);
  connect(action, &QAction::triggered, this, [this, what] { (this->*what)(); });
}

void CommandBox::pasteFromMenu() {
  if (!pasteLong(QClipboard::Clipboard))
    paste();
}

void CommandBox::copyFromMenu() { copyWhole(); }

void CommandBox::cutFromMenu() {
  copyWhole();
  clearWhole();
}

void CommandBox::dropEvent(QDropEvent *event) {
  // Text dragged in from elsewhere; a drag within the box is the line
  // edit's, and stays within the stretch.
  const QString dropped = event->mimeData()->text();
  if (!isReadOnly() && event->source() != this && !dropped.isNull() &&
      (holding_ || text().size() + dropped.size() > kWholeLimit)) {
    const qsizetype at = (holding_ ? start_ : 0) + cursorPositionAt(event->position().toPoint());
    event->acceptProposedAction();
    replace(at, at, dropped);
    return;
  }
  QLineEdit::dropEvent(event);
}

void CommandBox::inputMethodEvent(QInputMethodEvent *event) {
  if (holding_ && wholeSelected() &&
      (!event->commitString().isEmpty() || !event->preeditString().isEmpty()))
    clearWhole();
  QLineEdit::inputMethodEvent(event);
}

} // namespace tervane::window
