/*
 * Answers assistive technology's questions about an IncomingView by asking the view each time, and
 * turns the view's changes into Qt accessibility events. The adapter keeps no text, caret or
 * selection of its own, so it has nothing to bring up to date when the view changes. Offsets
 * handed to Qt pass through toInt, because the view counts in qsizetype and Qt's interfaces in
 * int. The queries for the text at, before and after an offset share one path: unitAt finds the
 * bounds, then spanText reports them and fetches the text.
 */
#include "incoming/incoming_view_accessible.h"

#include <QAccessibleWidget>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>

#include "incoming/drawn_colours.h"
#include "incoming/incoming_view.h"

namespace tervane::incoming {

namespace {

// Words and sentences are looked for this far either side of an offset, so
// that a line of megabytes with no space costs a bounded slice.
constexpr qsizetype kBoundaryWindow = 4096;

// Saturates instead of wrapping: position 3,000,000,000 is reported as 2,147,483,647 and a
// negative one as 0, where a bare cast could turn a far position negative.
int toInt(qsizetype value) {
  return static_cast<int>(std::clamp<qsizetype>(value, 0, std::numeric_limits<int>::max()));
}

class IncomingViewAccessible final : public QAccessibleWidget,
                                     public QAccessibleTextInterface,
                                     public QAccessibleEditableTextInterface {
public:
  explicit IncomingViewAccessible(IncomingView *view)
      : QAccessibleWidget(view, QAccessible::EditableText) {}

  // The result travels as a void pointer, so each cast must name the interface asked for: the
  // bases lie at different addresses in the object, and a bare `this` would be read as the wrong
  // one.
  void *interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface)
      return static_cast<QAccessibleTextInterface *>(this);
    if (type == QAccessible::EditableTextInterface)
      return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = true;
    s.multiLine = true;
    s.selectableText = true;
    return s;
  }

  // ---- selection and caret ----

  void selection(int index, int *startOffset, int *endOffset) const override {
    // Only index 0 can exist. Any other index, or no selection, gives the empty range 0, 0.
    const bool any = index == 0 && view()->hasSelection();
    *startOffset = any ? toInt(view()->selectionStart()) : 0;
    *endOffset = any ? toInt(view()->selectionEnd()) : 0;
  }
  int selectionCount() const override { return view()->hasSelection() ? 1 : 0; }
  // The view has a single selection, so adding one replaces what was selected.
  void addSelection(int startOffset, int endOffset) override {
    setSelection(0, startOffset, endOffset);
  }
  void removeSelection(int index) override {
    // Relies on setCaretPosition dropping the selection even when the caret stays where it is.
    if (index == 0)
      view()->setCaretPosition(view()->caretPosition());
  }
  void setSelection(int index, int startOffset, int endOffset) override {
    if (index == 0)
      view()->setSelection(startOffset, endOffset);
  }
  int cursorPosition() const override { return toInt(view()->caretPosition()); }
  void setCursorPosition(int position) override { view()->setCaretPosition(position); }

  // ---- text ----

  using QAccessibleWidget::text; // the name and description, beside the text itself
  QString text(int startOffset, int endOffset) const override {
    return view()->textRange(startOffset, endOffset);
  }
  int characterCount() const override { return toInt(view()->length()); }

  QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                       int *endOffset) const override {
    return spanText(unitAt(offset, type), startOffset, endOffset);
  }
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                           int *endOffset) const override {
    const Span at = unitAt(offset, type);
    // Steps one position back from the unit's start and takes the unit there. In "ab cd", offset 3
    // lies in the word [3, 5), so position 2 is looked up and the space [2, 3) is returned: a gap
    // between words is a unit too. At the start of the text the result is empty.
    return spanText(at.start > 0 ? unitAt(at.start - 1, type) : Span{0, 0}, startOffset, endOffset);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                          int *endOffset) const override {
    const Span at = unitAt(offset, type);
    const qsizetype length = view()->length();
    // `end` is exclusive, so it is already the first position of the next unit. At the end of the
    // text an empty span is returned there, not the last unit again.
    return spanText(at.end < length ? unitAt(at.end, type) : Span{length, length}, startOffset,
                    endOffset);
  }

  // ---- geometry ----

  QRect characterRect(int offset) const override {
    const QRect r = view()->characterRect(offset);
    // The view answers in viewport coordinates and Qt expects screen ones; offsetAtPoint makes the
    // opposite conversion.
    return r.translated(view()->viewport()->mapToGlobal(QPoint(0, 0)));
  }
  int offsetAtPoint(const QPoint &point) const override {
    return toInt(view()->positionAt(view()->viewport()->mapFromGlobal(point)));
  }
  void scrollToSubstring(int startIndex, int endIndex) override {
    // The start is asked for last, so that it has the final say when the range is too long to fit
    // in the view.
    view()->ensureVisible(endIndex);
    view()->ensureVisible(startIndex);
  }
  QString attributes(int offset, int *startOffset, int *endOffset) const override {
    // The stretch between two colour codes, in the colours it is drawn in.
    const Document &document = view()->document();
    const auto [from, to] = document.styleRun(offset);
    *startOffset = toInt(from);
    *endOffset = toInt(to);
    const Style style = document.styleAt(from);
    // The offsets are set before this return, so a caller can still step over a stretch in the
    // default style.
    if (style.isDefault())
      return {};
    const auto [text, back] = drawnColours(style, view()->palette());
    const auto rgb = [](const QColor &c) {
      return QStringLiteral("rgb(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue());
    };
    QString attributes = QStringLiteral("color:%1;").arg(rgb(text));
    // An invalid background means the palette's own, and is left out. Bold text drawn in pure red
    // on it gives "color:rgb(255,0,0);font-weight:bold;".
    if (back.isValid())
      attributes += QStringLiteral("background-color:%1;").arg(rgb(back));
    if (style.bold)
      attributes += QStringLiteral("font-weight:bold;");
    return attributes;
  }

  // ---- editing ----

  void deleteText(int startOffset, int endOffset) override {
    view()->replaceRange(startOffset, endOffset, {});
  }
  void insertText(int offset, const QString &text) override {
    view()->replaceRange(offset, offset, text);
  }
  void replaceText(int startOffset, int endOffset, const QString &text) override {
    view()->replaceRange(startOffset, endOffset, text);
  }

private:
  // Half-open: `end` is the position after the last one held.
  struct Span {
    qsizetype start;
    qsizetype end;
  };

  // The constructor accepts nothing but an IncomingView, which is what makes this downcast valid.
  IncomingView *view() const { return static_cast<IncomingView *>(widget()); }

  QString spanText(Span span, int *startOffset, int *endOffset) const {
    *startOffset = toInt(span.start);
    *endOffset = toInt(span.end);
    return view()->textRange(span.start, span.end);
  }

  // The character, word, sentence or line that holds offset. A line holds
  // its own line break.
  Span unitAt(qsizetype offset, QAccessible::TextBoundaryType type) const {
    const TextStore &store = view()->document().store();
    const qsizetype length = view()->length();
    // Clamping comes before the line lookups, so an offset of -1 is treated as 0 and one past the
    // end as the end.
    offset = store.snap(std::clamp<qsizetype>(offset, 0, length));
    const std::int64_t line = store.lineOf(offset);
    const qsizetype lineStart = store.lineStart(line);
    const qsizetype lineEnd = store.lineEnd(line);
    switch (type) {
    case QAccessible::CharBoundary:
      return {offset, store.nextPosition(offset)};
    case QAccessible::LineBoundary:
    case QAccessible::ParagraphBoundary:
      // lineEnd stops before the break, so one more takes it in; the last line has none. "ab\ncd"
      // gives [0, 3) and [3, 5).
      return {lineStart, lineEnd < length ? lineEnd + 1 : length};
    case QAccessible::NoBoundary:
      return {0, length};
    case QAccessible::WordBoundary:
    case QAccessible::SentenceBoundary:
      break;
    }
    // The slice below stops at lineEnd, so it would hold no character for this offset.
    if (offset >= lineEnd) // the line break, or the end of the text
      return {offset, store.nextPosition(offset)};
    // The slice stays within the line, so no word or sentence crosses a break. At offset 50,000 of
    // a line [0, 100,000) it is [45,904, 54,096), and a longer unit is cut at those edges.
    const qsizetype from = std::max(lineStart, offset - kBoundaryWindow);
    const qsizetype to = std::min(lineEnd, offset + kBoundaryWindow);
    const QString slice = view()->textRange(from, to);
    QTextBoundaryFinder finder(type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                 : QTextBoundaryFinder::Sentence,
                               slice);
    finder.setPosition(offset - from);
    // An offset on a boundary already starts its unit; searching back from it would give the unit
    // before. The finder counts from the slice's start, hence the subtraction here and the
    // addition on return.
    qsizetype start = finder.isAtBoundary() ? offset - from : finder.toPreviousBoundary();
    // toPreviousBoundary may have moved the finder, so it is put back before looking ahead.
    finder.setPosition(offset - from);
    qsizetype end = finder.toNextBoundary();
    // The finder gives -1 when it finds no boundary; the slice's edge then stands in for it.
    if (start < 0)
      start = 0;
    if (end < 0)
      end = slice.size();
    return {from + start, from + end};
  }
};

// The factory Qt asks for an IncomingView's accessible interface.
QAccessibleInterface *incomingViewAccessible(const QString &className, QObject *object) {
  // A null result lets Qt go on to its other factories for objects of other classes.
  if (className != QLatin1String(IncomingView::staticMetaObject.className()))
    return nullptr;
  auto *view = qobject_cast<IncomingView *>(object);
  return view ? new IncomingViewAccessible(view) : nullptr; // Qt's accessibility cache owns it
}

} // namespace

void installAccessibleInterface() {
  // The static's initialiser runs once, so later calls do not install the factory again.
  static const bool installed = [] {
    QAccessible::installFactory(&incomingViewAccessible);
    return true;
  }();
  Q_UNUSED(installed);
}

bool readersListen() { return QAccessible::isActive(); }

void announceInserted(IncomingView *view, qsizetype at, const std::function<QString()> &text) {
  if (!readersListen())
    return;
  QAccessibleTextInsertEvent event(view, toInt(at), text());
  QAccessible::updateAccessibility(&event);
}

void announceRemoved(IncomingView *view, qsizetype at, const std::function<QString()> &text) {
  if (!readersListen())
    return;
  // `text` is called here, before the function returns, so the caller must still be able to supply
  // the removed text at this point.
  QAccessibleTextRemoveEvent event(view, toInt(at), text());
  QAccessible::updateAccessibility(&event);
}

void announceCaret(IncomingView *view, qsizetype pos) {
  if (!readersListen())
    return;
  QAccessibleTextCursorEvent event(view, toInt(pos));
  QAccessible::updateAccessibility(&event);
}

void announceSelection(IncomingView *view, qsizetype from, qsizetype to) {
  if (!readersListen())
    return;
  QAccessibleTextSelectionEvent event(view, toInt(from), toInt(to));
  QAccessible::updateAccessibility(&event);
}

void announceReset(IncomingView *view) {
  if (!readersListen())
    return;
  QAccessibleEvent event(view, QAccessible::TextUpdated);
  QAccessible::updateAccessibility(&event);
}

} // namespace tervane::incoming
