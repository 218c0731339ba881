/*
 * Turns a key event into a caret motion and works out, over the text store, the position that
 * motion leads to. moveOf() yields the motion and the select flag that target() takes; target()
 * then walks clusters and words character by character, or goes through the store's line and x
 * lookups for lines and pages. The store is only read, and the result is a position that the
 * caller has to apply. The one thing carried from call to call is goalX, which the caller holds
 * and target() fills in.
 */
#include "incoming/caret_motion.h"

#include <QChar>
#include <QKeyEvent>
#include <QKeySequence>

#include <algorithm>

#include "incoming/text/width_table.h"

namespace tervane::incoming {

namespace {

constexpr std::int64_t kWordScan = 4096; // the longest word a double-click or Ctrl+arrow spans

} // namespace

std::optional<Move> moveOf(const QKeyEvent &event) {
  struct Binding {
    QKeySequence::StandardKey key;
    Move move;
  };
  static constexpr Binding kMoves[] = {
      {QKeySequence::MoveToNextChar, {Motion::NextChar, false}},
      {QKeySequence::MoveToPreviousChar, {Motion::PreviousChar, false}},
      {QKeySequence::MoveToNextWord, {Motion::NextWord, false}},
      {QKeySequence::MoveToPreviousWord, {Motion::PreviousWord, false}},
      {QKeySequence::MoveToNextLine, {Motion::NextLine, false}},
      {QKeySequence::MoveToPreviousLine, {Motion::PreviousLine, false}},
      {QKeySequence::MoveToNextPage, {Motion::NextPage, false}},
      {QKeySequence::MoveToPreviousPage, {Motion::PreviousPage, false}},
      {QKeySequence::MoveToStartOfLine, {Motion::StartOfLine, false}},
      {QKeySequence::MoveToEndOfLine, {Motion::EndOfLine, false}},
      {QKeySequence::MoveToStartOfBlock, {Motion::StartOfLine, false}},
      {QKeySequence::MoveToEndOfBlock, {Motion::EndOfLine, false}},
      {QKeySequence::MoveToStartOfDocument, {Motion::StartOfText, false}},
      {QKeySequence::MoveToEndOfDocument, {Motion::EndOfText, false}},
      {QKeySequence::SelectNextChar, {Motion::NextChar, true}},
      {QKeySequence::SelectPreviousChar, {Motion::PreviousChar, true}},
      {QKeySequence::SelectNextWord, {Motion::NextWord, true}},
      {QKeySequence::SelectPreviousWord, {Motion::PreviousWord, true}},
      {QKeySequence::SelectNextLine, {Motion::NextLine, true}},
      {QKeySequence::SelectPreviousLine, {Motion::PreviousLine, true}},
      {QKeySequence::SelectNextPage, {Motion::NextPage, true}},
      {QKeySequence::SelectPreviousPage, {Motion::PreviousPage, true}},
      {QKeySequence::SelectStartOfLine, {Motion::StartOfLine, true}},
      {QKeySequence::SelectEndOfLine, {Motion::EndOfLine, true}},
      {QKeySequence::SelectStartOfBlock, {Motion::StartOfLine, true}},
      {QKeySequence::SelectEndOfBlock, {Motion::EndOfLine, true}},
      {QKeySequence::SelectStartOfDocument, {Motion::StartOfText, true}},
      {QKeySequence::SelectEndOfDocument, {Motion::EndOfText, true}},
  };
  // The first matching row wins, so a key that the platform binds to several sequences takes the
  // earliest of them.
  for (const Binding &b : kMoves)
    if (event.matches(b.key))
      return b.move;
  return std::nullopt;
}

bool isVertical(Motion motion) {
  return motion == Motion::NextLine || motion == Motion::PreviousLine ||
         motion == Motion::NextPage || motion == Motion::PreviousPage;
}

// An underscore joins a word: tx_1 is one word, while tx-1 is two.
bool isWordChar(char32_t cp) { return cp == '_' || QChar::isLetterOrNumber(cp); }

// The size is tested before at(), so marks that end the text are not followed by a read past it.
// With a letter at 0, a zero-width mark at 1 and a letter at 2, position 0 gives 2.
std::int64_t afterCluster(const TextStore &store, std::int64_t pos) {
  pos = store.nextPosition(pos);
  while (pos < store.size() && isZeroWidth(store.at(pos)))
    pos = store.nextPosition(pos);
  return pos;
}

// Goes back until it stands on the character that carries the marks, or at 0 when the text begins
// with marks.
std::int64_t beforeCluster(const TextStore &store, std::int64_t pos) {
  pos = store.previousPosition(pos);
  while (pos > 0 && isZeroWidth(store.at(pos)))
    pos = store.previousPosition(pos);
  return pos;
}

std::int64_t wordEnd(const TextStore &store, std::int64_t pos) {
  TextStore::Reader r(store, pos);
  for (std::int64_t n = 0; !r.atEnd() && n < kWordScan; ++n) {
    // Taken before next() moves the reader on, so that the word ends in front of the character
    // that failed the test.
    const std::int64_t at = r.position();
    if (!isWordChar(r.next()))
      return at;
  }
  return r.position();
}

std::int64_t wordStart(const TextStore &store, std::int64_t pos) {
  for (std::int64_t n = 0; pos > 0 && n < kWordScan; ++n) {
    const std::int64_t before = store.previousPosition(pos);
    if (!isWordChar(store.at(before)))
      break;
    pos = before;
  }
  return pos;
}

// In a word of 5000 letters, from its start, wordEnd() gives up after 4096; the scan below then
// meets a word character at once and returns that place, so the next press goes on from there.
std::int64_t nextWord(const TextStore &store, std::int64_t from) {
  std::int64_t pos = wordEnd(store, from);
  // On a line break or in a gap wordEnd() does not move. Without this step a caret in front of
  // '\n' would find the same '\n' below and stay where it is.
  if (pos == from && pos < store.size())
    pos = store.nextPosition(pos);
  TextStore::Reader r(store, pos);
  for (std::int64_t n = 0; !r.atEnd() && n < kWordScan; ++n) {
    const std::int64_t at = r.position();
    const char32_t cp = r.next();
    if (isWordChar(cp) || cp == '\n')
      return at;
  }
  return r.position();
}

std::int64_t previousWord(const TextStore &store, std::int64_t pos) {
  for (std::int64_t n = 0; pos > 0 && n < kWordScan; ++n) {
    const std::int64_t before = store.previousPosition(pos);
    const char32_t cp = store.at(before);
    if (isWordChar(cp))
      break;
    pos = before;
    // Stops in front of the break, at the end of the line above: in "ab\ncd", 3 gives 2, while 5
    // gives 3.
    if (cp == '\n')
      return pos;
  }
  return wordStart(store, pos);
}

std::int64_t target(const TextStore &store, Motion motion, bool select, const CaretPlace &from,
                    const LinesInView &inView, std::int64_t &goalX) {
  std::int64_t line = store.lineOf(from.caret);
  const bool down = motion == Motion::NextLine || motion == Motion::NextPage;
  if (from.placed && isVertical(motion)) {
    // Received text put the caret at its end while the user reads further
    // up: a line or page key goes on from the lines in view, not from there.
    const std::int64_t bottom = std::min(inView.top + inView.count, store.lineCount()) - 1;
    if (line < inView.top || line > bottom) {
      line = down ? bottom : inView.top;
      goalX = inView.leftX;
    }
  }
  const auto toLine = [&](std::int64_t to) -> std::int64_t {
    if (to < 0)
      return 0;
    if (to >= store.lineCount())
      return store.size();
    if (goalX < 0)
      goalX = store.xOf(from.caret);
    const TextStore::Hit hit = store.hitX(to, goalX);
    // Picks the nearer side of the character hit: for one 7 wide at x 14, a goalX of 17 stays
    // before it and 18 goes after its whole cluster.
    const bool after = hit.width > 0 && 2 * (goalX - hit.x) > hit.width;
    return after ? afterCluster(store, hit.pos) : hit.pos;
  };
  const bool selected = from.selectionStart != from.selectionEnd;
  switch (motion) {
  case Motion::NextChar:
    // Without select, a selection collapses to its end here and to its start in the case below,
    // wherever the caret stood.
    return !select && selected ? from.selectionEnd : afterCluster(store, from.caret);
  case Motion::PreviousChar:
    return !select && selected ? from.selectionStart : beforeCluster(store, from.caret);
  case Motion::NextWord:
    return nextWord(store, from.caret);
  case Motion::PreviousWord:
    return previousWord(store, from.caret);
  case Motion::NextLine:
    return toLine(line + 1);
  case Motion::PreviousLine:
    return toLine(line - 1);
  case Motion::NextPage:
  case Motion::PreviousPage: {
    // Clamped to real lines, so a page past either end lands on the first or last line at the kept
    // x. Next and previous line are not clamped: there toLine() goes to the very start or end of
    // the text.
    const int page = inView.count * (motion == Motion::NextPage ? 1 : -1);
    return toLine(std::clamp<std::int64_t>(line + page, 0, store.lineCount() - 1));
  }
  case Motion::StartOfLine:
    return store.lineStart(line);
  case Motion::EndOfLine:
    return store.lineEnd(line);
  case Motion::StartOfText:
    return 0;
  case Motion::EndOfText:
    return store.size();
  }
  return from.caret;
}

} // namespace tervane::incoming
