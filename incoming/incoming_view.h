// The incoming-data area: an editable, scrollable view of a Document that
// stays fast however much text it holds and however long a line grows. The
// view is the widget that ties its parts together: the document holds the
// text and its colour codes (incoming/text/document.h), the line painter
// draws it (line_painter.h), caret_motion.h says where the caret keys go,
// and incoming_view_accessible.h is what screen readers see and hear; the
// view keeps the caret, the selection and the scrolling, and turns Qt's
// events into calls on them.
//
// Text is laid out in the view's own font, proportional or not: each
// character is as wide as the font's advance for it, looked up in a width
// table built from the font (see text/width_table.h), and the place of any
// character is a sum of those widths that the store keeps per chunk, so it
// is found without laying out the line. The painter asks the store for the
// character at the left edge of each visible line and draws only what fits
// on screen; the scroll bars count lines (vertical) and pixels (horizontal;
// several pixels a step for a line more than 2^31 pixels wide, as the bar
// counts in ints, so that its end is still the line's end). A change of
// font measures the text held anew, once.
//
// Positions in the API are in UTF-16 units, as Qt's text widgets count; a
// position inside a surrogate pair is taken as the position before the pair.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QList>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "incoming/caret_motion.h"
#include "incoming/font_switch.h"
#include "incoming/line_painter.h"
#include "incoming/text/document.h"
#include "incoming/time_gutter.h"

class QAction;
class QMenu;

namespace tervane::incoming {
class FindBar;
class HexView;
class RawBytes;
} // namespace tervane::incoming

namespace tervane::incoming {

class IncomingView : public QAbstractScrollArea {
  Q_OBJECT

public:
  explicit IncomingView(QWidget *parent = nullptr);
  // Over a store with chunks of another size and other rules for cold text
  // (benchmarks compare them).
  IncomingView(std::size_t chunkBytes, TextStore::Cold cold, QWidget *parent = nullptr);

  // Adds received UTF-8 at the very end, after anything the user typed, as
  // it is, leaving the caret and the selection as they are. The view moves
  // only to follow the end: while it shows the last line it scrolls on to
  // the new last line (and sideways, while it shows the end of that line),
  // unless a mouse button is held on the text or a scroll bar. A view the
  // user scrolled back stays where it is, until the user scrolls to the end
  // again.
  void appendUtf8(std::string_view text);
  // The same for text as Qt holds it. The window appends UTF-8; this is for
  // the tests and benchmarks, which write their text as QString, and it
  // takes the same way in.
  void appendText(QStringView text);
  // When the text of the next appendUtf8 or appendText was read: each
  // read's wall-clock time (ms) at its offset in that text (bytes or UTF-16
  // units), in order. "Show Times" shows them.
  void timeNext(std::span<const TextTime> times) { document_.timeNext(times); }
  // Adds a connection mark at the very end (see text/connection_marks.h):
  // drawn as a row of its own, given by Copy as a line of its own, never
  // part of the text. The view follows it as it follows received text.
  void appendMark(QStringView text);
  // Gives the last mark a new text (a gap that has ended).
  void amendLastMark(QStringView text);
  // The selection as Copy gives it: its text, and each mark in it as a line.
  QString copiedText() const;
  // Whether colour codes are shown as text instead of taking effect. The
  // caret and selection stay on the same characters.
  bool showsColourCodes() const { return document_.showsColourCodes(); }
  void setShowColourCodes(bool show);
  // "Show Times": a strip at the left with the time each line began
  // (time_gutter.h); Copy and Save then give the times before the lines.
  bool showsTimes() const { return gutter_.shown(); }
  void setShowTimes(bool show);
  // "Fixed-Width Font": whether the text is asked to be drawn in the
  // monospaced face (font_switch.h), and the face it is drawn in now (the
  // view's own font() never changes for it).
  bool showsFixedWidthFont() const { return fontSwitch_.fixed(); }
  void setFixedWidthFont(bool fixed) { fontSwitch_.setFixed(fixed, font()); }
  const QFont &textFont() const { return painter_.font(); }

  // Puts the caret at pos the way received text does, without scrolling and
  // without taking away what the user selected: a selection stays selected
  // and highlighted where it is (Copy and Cut take it; typing, a paste or
  // Backspace act at the caret and end it, as a click or a caret key does),
  // and the caret alone goes to pos. While the user drags a selection with
  // the mouse nothing changes.
  void placeCaret(qsizetype pos);

  qsizetype length() const { return document_.length(); }
  QString textRange(qsizetype from, qsizetype to) const;
  // All of the text, its lines, and the other end of the selection (the
  // caret's position when none): the window needs none of them; the tests
  // and benchmarks check what the view holds with them.
  QString text() const { return textRange(0, length()); }
  qsizetype lineCount() const { return document_.store().lineCount(); }
  qsizetype anchorPosition() const { return anchor_; }

  qsizetype caretPosition() const { return caret_; }
  // Puts the caret at pos with nothing selected and scrolls it into view.
  void setCaretPosition(qsizetype pos);
  // Selects from anchor to caret (the caret end moves with Shift+keys).
  void setSelection(qsizetype anchor, qsizetype caret);
  qsizetype selectionStart() const { return kept_ ? keptFrom_ : std::min(anchor_, caret_); }
  qsizetype selectionEnd() const { return kept_ ? keptTo_ : std::max(anchor_, caret_); }
  bool hasSelection() const { return selectionStart() != selectionEnd(); }
  QString selectedText() const { return textRange(selectionStart(), selectionEnd()); }

  // The caret's rectangle at pos, in viewport coordinates.
  QRect cursorRect(qsizetype pos) const;
  // The box of the character at pos (a space's width for a line break or the end).
  QRect characterRect(qsizetype pos) const;
  // The position nearest to a viewport point.
  qsizetype positionAt(QPoint point) const;

  // The context menu: Copy, Paste, Select All, Find..., Clear, Save As...,
  // Show escape codes, Show as Hex, Fixed-Width Font, then the actions added
  // below. The caller owns it.
  QMenu *createContextMenu(QWidget *parent);
  // Actions of whoever holds the view (the window's "Log to File..."), shown
  // at the end of the context menu below a separator. The caller keeps them
  // alive and keeps their state (enabled, checked) up to date.
  void setExtraActions(QList<QAction *> actions) { extraActions_ = std::move(actions); }

  // Scrolls as little as needed to show pos.
  void ensureVisible(qsizetype pos);
  // Replaces [from, to) with text as an edit of the user's; the caret ends
  // after the new text.
  void replaceRange(qsizetype from, qsizetype to, QStringView text);

  // Opens the find bar at the bottom of the area (Ctrl+F, "Find...").
  void openFind();
  // The find bar, once opened (nullptr before).
  FindBar *findBar() const { return findBar_; }
  // Selects [from, to) and shows it, found by the find bar: the view then
  // stops following the end, as when the user scrolls back, until the user
  // scrolls or moves the caret again.
  void showFound(qsizetype from, qsizetype to);

  // "Show as Hex": the hex view (hex_view.h) over the whole area, showing
  // rawBytes(); off at the start, nothing kept. While it is shown Copy,
  // Select All and Find... act on it, and Paste is off.
  bool showsHex() const;
  void setShowHex(bool show);
  HexView *hexView() const { return hex_; }
  // The bytes as received, as the document holds them; nullptr while it
  // holds only the text.
  const RawBytes *rawBytes() const;

  // The text and its colour codes, for readers that walk it by lines or
  // columns or ask for its colours.
  const Document &document() const { return document_; }

public slots:
  void selectAll();
  void copy();
  void cut();
  void paste();
  // "Save As..." and Ctrl+S: the selection, or all of the text, to a file
  // the user chooses (save_as.h).
  void saveAs();
  // Empties the area, on the user's word only (the context menu's Clear):
  // received text keeps coming in after it.
  void clear();

signals:
  void selectionChanged();
  // The text changed at position: `removed` units went, then `added` came.
  void contentsChanged(qsizetype position, qsizetype removed, qsizetype added);

protected:
  bool event(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void changeEvent(QEvent *event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent *event) override;
  void inputMethodEvent(QInputMethodEvent *event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  void timerEvent(QTimerEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  // A mouse button is held on the text or on a scroll bar: nothing may move
  // under it.
  bool mouseHeld() const;
  // The user moves the caret or the selection again: a selection placeCaret
  // kept ends, and the caret is the user's.
  void releaseKept() {
    kept_ = false;
    caretPlaced_ = false;
  }
  // An edit at the caret (typing, a paste, Backspace) after received text
  // moved the caret away from a kept selection: the edit goes where the
  // caret is shown, and the selection, left as it is, ends.
  void dropKept();

  // The document took back the end of the text from `from` on, which
  // turned out to be the start of a colour code.
  void retracted(qsizetype from, std::u16string_view removed);

  // Whether the view shows the end, decided before received text comes: the
  // last line (then also the place after its last character, sideways).
  struct Following {
    bool down;
    bool sideways;
  };
  Following following() const;
  // After the text or its measures changed: scrolls where `was` says and
  // repaints.
  void follow(Following was);
  // After received text went in: scrolls where `was` says, repaints, and
  // tells a screen reader and contentsChanged what came from `at` on (the
  // text itself when `inserted` has it, else read back from the store).
  void received(Following was, qsizetype at, const QString *inserted);

  // The view's rows: the store's lines, a row for each connection mark, and
  // the rest of a line that a mark splits.
  const ConnectionMarks &connections() const { return document_.connectionMarks(); }
  std::int64_t rowCount() const { return connections().rowCount(store()); }
  std::int64_t rowOf(qsizetype pos) const { return connections().rowOf(store(), pos); }
  ConnectionMarks::Row row(std::int64_t index) const { return connections().row(store(), index); }
  // The line's x at the left edge of the row holding pos.
  std::int64_t rowOrigin(qsizetype pos) const;
  // The find bar's matches on the part of `line` that `view` shows (one may
  // begin just before its left edge); none while the bar is closed.
  std::vector<std::pair<std::int64_t, std::int64_t>> foundOn(std::int64_t line,
                                                             const LinePainter::View &view) const;

  void updateScrollBars();
  // Scrolls sideways as little as needed (and then a third more) to show x.
  void showX(std::int64_t x);
  int visibleLines() const;
  int visibleWidth() const; // pixels
  // Where the lines stand in the viewport, and the viewport x of a place
  // on a line given in width units.
  Placement placement() const;
  qreal viewX(std::int64_t x) const { return placement().viewX(x); }
  // How far the view is scrolled sideways, in pixels, and scrolling there
  // (the bar's int range is scaled for a line wider than it counts).
  std::int64_t left() const;
  void setLeft(std::int64_t pixels);
  // Width units of one space: the caret's room after a line, a line break's box.
  std::int64_t spaceWidth() const { return store().widths().width(' '); }
  const TextStore &store() const { return document_.store(); }

  bool handleKey(QKeyEvent *event, bool apply);
  // Where a motion takes the caret (and scrolls a page for the page keys).
  qsizetype target(Motion motion, bool select);
  void moveCaret(qsizetype pos, bool select);
  void insertAtCaret(QStringView text);
  TextStore::Hit hitAt(QPoint point, qreal *x) const;
  void afterCaretChange(bool hadSelection);
  // Tells screen readers and listeners where the caret and selection went.
  void caretMoved(bool hadSelection);
  void restartBlink();
  void dragTo(QPoint point);

  Document document_;
  LinePainter painter_;
  TimeGutter gutter_;
  // Pixels from the viewport's left edge to the text: the margin and the
  // times, when shown.
  int textLeft() const;
  FontSwitch fontSwitch_;
  // The document is measured for the face the switch asked for: draw in it.
  void fontSwitched(const QFont &face);
  qsizetype caret_ = 0;
  qsizetype anchor_ = 0;
  std::int64_t goalX_ = -1; // kept while moving up and down
  // A selection that placeCaret moved the caret away from: [keptFrom_,
  // keptTo_) stays selected on its own until the user ends it.
  bool kept_ = false;
  qsizetype keptFrom_ = 0;
  qsizetype keptTo_ = 0;
  // The caret was put by placeCaret, not by the user, and may be out of
  // sight: the first line or page key moves from what the view shows.
  bool caretPlaced_ = false;
  bool scrollBarHeld_ = false; // a mouse button is down on a scroll bar
  std::int64_t maxLeft_ = 0;   // the farthest the view scrolls sideways, in pixels
  std::int64_t hScale_ = 1;    // pixels per unit of the horizontal bar

  QList<QAction *> extraActions_;
  HexView *hex_ = nullptr; // made when first shown
  FindBar *findBar_ = nullptr;
  bool held_ = false; // a match is shown: received text does not scroll it away
  void placeFindBar();

  QBasicTimer blink_;
  int blinksLeft_ = 0;
  bool caretShown_ = true;
  QBasicTimer autoScroll_;
  QPoint dragPoint_;
  bool dragging_ = false;
};

} // namespace tervane::incoming
