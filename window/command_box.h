// The command box (edtSerialCommand): a line edit that takes a pasted
// command of any length whole, and stays quick with it.
//
// Qt's line edit lays out its whole text at every change, measures all of it
// at every repaint (each blink of the caret too), and keeps an undo step for
// every character a paste inserts or a deletion removes: an 8 MiB paste took
// 3 s and 466 MB, each later repaint most of a second, and the undo steps
// stayed after the box was cleared. So the line edit never holds more than
// kWholeLimit characters. A longer command is held here whole, and the line
// edit shows and edits a stretch of it around the caret (kStretch
// characters); when the caret reaches an end of the stretch that has more
// text beyond it, the stretch moves along, so the caret goes everywhere as
// in any line edit. What is sent is always the whole command.
//
// A paste, a drop or a typed character that makes the command longer than
// kWholeLimit sets it anew; so does any move of the stretch, which leaves
// the line edit with no undo steps. Select All (Ctrl+A, the context menu)
// selects the whole command (so do tabbing in and a triple click, as they
// select all in any line edit), and Copy, Cut, Delete, Backspace, a paste or a
// typed character then act on all of it; any other selection lies within the
// stretch. Shorter commands are the line edit's own, with all its behaviour
// (undo included).
//
// Up and Down ask the window for an older or newer command to show (the
// commands sent, kept by the link logic), and the window may add entries of
// its own at the end of the context menu; a recalled command, however long,
// is set as setCommand() sets one.
//
// The class adds no Q_OBJECT: to Qt (styles, accessibility, the tests'
// qobject_cast) it stays a plain QLineEdit.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QClipboard>
#include <QLineEdit>
#include <QPointer>
#include <QString>

class QAction;
class QMenu;

namespace tervane::window {

class CommandBox : public QLineEdit {
public:
  // The longest text the line edit holds itself, and the stretch it shows
  // of a longer one: laid out and painted in a few milliseconds.
  static constexpr qsizetype kWholeLimit = 32768;
  static constexpr qsizetype kStretch = 16384;

  explicit CommandBox(QWidget *parent = nullptr);

  // Up (Older) and Down (Newer): given the whole command shown, the command
  // to show instead, or nothing to leave the box as it is.
  enum class Recall { Older, Newer };
  using Recaller = std::function<std::optional<QString>(Recall, const QString &shown)>;
  void setRecall(Recaller recall) { recall_ = std::move(recall); }

  // Entries the context menu shows after the line edit's own, below a
  // separator. They act only while the box is enabled; disabling the box
  // closes a menu that is open.
  struct MenuEntry {
    QString caption;
    std::function<void()> run;
  };
  void setMenuEntries(std::vector<MenuEntry> entries) { entries_ = std::move(entries); }

  // The whole command, whatever part of it the line edit holds.
  QString command() const;
  // Sets the whole command, the caret at its end, with no undo steps.
  void setCommand(const QString &command);
  // True while the line edit holds a stretch of a longer command.
  bool holdsStretch() const { return holding_; }
  // True while the whole command is selected (Select All).
  bool wholeSelected() const;

protected:
  void changeEvent(QEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;
  void dropEvent(QDropEvent *event) override;
  void inputMethodEvent(QInputMethodEvent *event) override;

private:
  // Where the caret and the other end of the selection are in the command.
  qsizetype caret() const;
  qsizetype anchor() const;

  // Takes `all` as the command, with the caret and the selection's other end
  // at these places in it: into the line edit whole if it is short enough,
  // else as the stretch around them (starting at `from` if not negative).
  void takeCommand(QString all, qsizetype caret, qsizetype anchor, qsizetype from = -1);
  // Replaces characters [from, to) of the command with `text`, caret after.
  void replace(qsizetype from, qsizetype to, const QString &text);

  // A paste that the line edit would take too slowly, done here.
  bool pasteLong(QClipboard::Mode mode);
  void selectWhole();
  void copyWhole() const;
  void clearWhole();
  // Before a key that moves the caret or deletes: a caret at an end of the
  // stretch with more text beyond it gets a stretch around it.
  void followCaret(const QKeyEvent *event);
  // After an edit: a line edit that has grown past kWholeLimit, or a stretch
  // that has shrunk to little, is set anew.
  void afterEdit();
  // A context menu entry does `what` instead of what the line edit does.
  void takeOver(QAction *action, void (CommandBox::*what)());
  void pasteFromMenu();
  void copyFromMenu();
  void cutFromMenu();

  QString whole_;        // the command while holding_, as it was at the last show()
  qsizetype start_ = 0;  // where the stretch starts in whole_
  qsizetype taken_ = 0;  // how many characters of whole_ the stretch stands for
  bool holding_ = false; // the line edit holds a stretch of whole_
  bool wholeSelected_ = false;
  bool showing_ = false;           // the line edit's text or selection is being set here
  bool edited_ = false;            // the text change under way is the user's edit
  QObject *lineControl_ = nullptr; // the line edit's own editing object
  Recaller recall_;
  std::vector<MenuEntry> entries_;
  QPointer<QMenu> menu_; // the context menu while it is open
};

} // namespace tervane::window
