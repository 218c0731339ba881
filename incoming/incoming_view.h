// The incoming-data area: an editable, scrollable view of a TextStore that
// stays fast however much text it holds and however long a line grows.
//
// Text is laid out in the view's own font, proportional or not: each
// character is as wide as the font's advance for it, looked up in a width
// table built from the font (see width_table.h), and the place of any
// character is a sum of those widths that the store keeps per chunk, so it
// is found without laying out the line. Painting asks the store for the
// character at the left edge of each visible line and draws only what fits
// on screen; the scroll bars count lines (vertical) and pixels (horizontal;
// several pixels a step for a line more than 2^31 pixels wide, as the bar
// counts in ints, so that its end is still the line's end).
// Printable ASCII is drawn as glyph runs of the view's font at the summed
// advances (no kerning); other characters one by one at their places, so a
// fallback font never shifts the rest of the line. A change of font measures
// the text held anew, once.
//
// Colour codes in received text (see colour_codes.h) are not part of the
// text shown: the store holds the text without them, and ColourMarks keeps
// where each stood and what it set, so the text is painted in the colours it
// asks for while everything that reads it (copying, screen readers, the
// caret, which thus passes a code in one step) sees the text as shown.
// heldText gives the text exactly as it arrived. With "Show colour codes"
// on, the codes are put back into the store as text and painted as any
// other escape is.
//
// Positions in the API are in UTF-16 units, as Qt's text widgets count; a
// position inside a surrogate pair is taken as the position before the pair.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QRawFont>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "incoming/colour_codes.h"
#include "incoming/colour_marks.h"
#include "incoming/text_store.h"
#include "incoming/unshaped_glyphs.h"

class QMenu;

namespace tervane::incoming {

class IncomingView : public QAbstractScrollArea {
  Q_OBJECT

public:
  explicit IncomingView(QWidget *parent = nullptr);
  // Over a store with chunks of another size and other rules for cold text
  // (benchmarks compare them).
  IncomingView(std::size_t chunkBytes, TextStore::Cold cold, QWidget *parent = nullptr);

  // Adds text at the very end, after anything the user typed, leaving the
  // caret and the selection as they are. The view moves only to follow the
  // end: while it shows the last line it scrolls on to the new last line
  // (and sideways, while it shows the end of that line), unless a mouse
  // button is held on the text or a scroll bar. A view the user scrolled
  // back stays where it is, until the user scrolls to the end again.
  void appendText(QStringView text);
  // The same for UTF-8, which goes into the store as it is.
  void appendUtf8(std::string_view text);
  // The text exactly as it arrived (and was typed), colour codes included.
  QString heldText() const;
  // The colours and weight the character at pos is painted in.
  Style styleAt(qsizetype pos) const { return marks_.styleAt(pos); }
  // The stretch around pos that no colour code divides: [first, second).
  std::pair<qsizetype, qsizetype> styleRun(qsizetype pos) const;
  // The colours a style is drawn in on this view's palette: text, and
  // background (invalid for the palette's own).
  std::pair<QColor, QColor> drawnColours(const Style &style) const;
  // Whether colour codes are shown as text instead of taking effect. The
  // caret and selection stay on the same characters.
  bool showsColourCodes() const { return showCodes_; }
  void setShowColourCodes(bool show);

  // Puts the caret at pos the way received text does, without scrolling and
  // without taking away what the user selected: a selection stays selected
  // and highlighted where it is (Copy and Cut take it; typing, a paste or
  // Backspace act at the caret and end it, as a click or a caret key does),
  // and the caret alone goes to pos. While the user drags a selection with
  // the mouse nothing changes.
  void placeCaret(qsizetype pos);

  qsizetype length() const { return store_.size(); }
  qsizetype lineCount() const { return store_.lineCount(); }
  QString text() const { return textRange(0, length()); }
  QString textRange(qsizetype from, qsizetype to) const;

  qsizetype caretPosition() const { return caret_; }
  // The other end of the selection; the caret's position when none.
  qsizetype anchorPosition() const { return anchor_; }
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

  // The context menu: Copy, Paste, Select All, Show colour codes. The
  // caller owns it.
  QMenu *createContextMenu(QWidget *parent);

  // Scrolls as little as needed to show pos.
  void ensureVisible(qsizetype pos);
  // Replaces [from, to) with text as an edit of the user's; the caret ends
  // after the new text.
  void replaceRange(qsizetype from, qsizetype to, QStringView text);

  // The text itself, for readers that walk it by lines or columns.
  const TextStore &store() const { return store_; }

public slots:
  void selectAll();
  void copy();
  void cut();
  void paste();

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
  enum class Motion {
    NextChar,
    PreviousChar,
    NextWord,
    PreviousWord,
    NextLine,
    PreviousLine,
    NextPage,
    PreviousPage,
    StartOfLine,
    EndOfLine,
    StartOfText,
    EndOfText,
  };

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

  // Received text, through the colour scanner into the store and the marks.
  void receive(std::u16string_view text);
  // The scanner found a colour code; its first `earlier` units came in an
  // earlier read and were shown as text until now.
  void colourCodeFound(std::size_t earlier, std::string_view parameters);
  // Takes back the last n units, which turned out to be a colour code.
  void retract(std::int64_t n);

  // Whether the view shows the end, decided before received text comes: the
  // last line (then also the place after its last character, sideways).
  struct Following {
    bool down;
    bool sideways;
  };
  Following following() const;
  // After received text went in: scrolls where `was` says, repaints, and
  // tells a screen reader and contentsChanged what came from `at` on (the
  // text itself when `inserted` has it, else read back from the store).
  void received(Following was, qsizetype at, const QString *inserted);

  void updateMetrics();
  void updateScrollBars();
  // Scrolls sideways as little as needed (and then a third more) to show x.
  void showX(std::int64_t x);
  int visibleLines() const;
  int visibleWidth() const; // pixels
  // The viewport x of a place on a line given in width units.
  qreal viewX(std::int64_t x) const;
  // How far the view is scrolled sideways, in pixels, and scrolling there
  // (the bar's int range is scaled for a line wider than it counts).
  std::int64_t left() const;
  void setLeft(std::int64_t pixels);
  // Width units of one space: the caret's room after a line, a line break's box.
  std::int64_t spaceWidth() const { return store_.widths().width(' '); }

  bool handleKey(QKeyEvent *event, bool apply);
  qsizetype target(Motion motion, bool select);
  void moveCaret(qsizetype pos, bool select);
  void insertAtCaret(QStringView text);
  TextStore::Hit hitAt(QPoint point, qreal *x) const;
  qsizetype afterCluster(qsizetype pos) const;
  qsizetype beforeCluster(qsizetype pos) const;
  qsizetype wordEnd(qsizetype pos) const;
  qsizetype wordStart(qsizetype pos) const;
  void afterCaretChange(bool hadSelection);
  // Tells screen readers and listeners where the caret and selection went.
  void announceCaret(bool hadSelection);
  void restartBlink();
  void dragTo(QPoint point);

  void paintLine(QPainter &painter, std::int64_t line, int top, std::int64_t firstX,
                 std::int64_t lastX) const;

  TextStore store_;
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

  int lineHeight_ = 16;
  int ascent_ = 12;
  QRawFont rawFont_;
  std::array<quint32, 95> asciiGlyphs_{}; // glyph index of ' ' .. '~' in rawFont_
  bool glyphRuns_ = false;
  UnshapedGlyphs unshaped_;
  QFont boldFont_;
  QRawFont boldRawFont_;
  std::array<quint32, 95> boldGlyphs_{};
  bool boldRuns_ = false;

  ColourMarks marks_;
  ColourScanner scanner_;
  bool showCodes_ = false;
  qsizetype lengthBefore_ = 0; // of the text, before what is being received

  QBasicTimer blink_;
  int blinksLeft_ = 0;
  bool caretShown_ = true;
  QBasicTimer autoScroll_;
  QPoint dragPoint_;
  bool dragging_ = false;
};

} // namespace tervane::incoming
