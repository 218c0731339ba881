// Where the caret keys take the caret in the incoming area: the table of
// keys (Qt's standard key sequences, so each platform's own bindings hold),
// and the steps they take over the text store: a character with the marks
// drawn on it (a cluster), a word, a line or a page at the x kept from where
// moving up or down began.
//
// Word steps look at most kWordScan characters either way, so a line of
// megabytes with no space costs a bounded scan.
#pragma once

#include <cstdint>
#include <optional>

#include "incoming/text/text_store.h"

class QKeyEvent;

namespace tervane::incoming {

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

// A caret key: where it moves, and whether it extends the selection.
struct Move {
  Motion motion;
  bool select;
};
// The caret key an event is, if it is one.
std::optional<Move> moveOf(const QKeyEvent &event);
// Up, down and the page keys, which keep the x the caret goes up or down at.
bool isVertical(Motion motion);

bool isWordChar(char32_t cp);
// The position after / before the character at / before pos with the
// zero-width marks drawn on it.
std::int64_t afterCluster(const TextStore &store, std::int64_t pos);
std::int64_t beforeCluster(const TextStore &store, std::int64_t pos);
// The ends of the word around pos.
std::int64_t wordEnd(const TextStore &store, std::int64_t pos);
std::int64_t wordStart(const TextStore &store, std::int64_t pos);
// The start of the next word after pos, or the end of its line, which
// comes first; the start of the word before pos, or of its line.
std::int64_t nextWord(const TextStore &store, std::int64_t pos);
std::int64_t previousWord(const TextStore &store, std::int64_t pos);

// The caret and selection a motion starts from. `placed`: received text put
// the caret (at its end), which may be out of sight.
struct CaretPlace {
  std::int64_t caret = 0;
  std::int64_t selectionStart = 0;
  std::int64_t selectionEnd = 0;
  bool placed = false;
};
// The lines in view: the first, how many, and the x (in width units) at the
// view's left edge.
struct LinesInView {
  std::int64_t top = 0;
  int count = 1;
  std::int64_t leftX = 0;
};
// Where a motion takes the caret. goalX is the x that up and down keep (-1
// for none yet: it is taken from the caret when first needed). A line or
// page key with the caret placed out of sight goes on from the lines in
// view. The page keys leave scrolling the page to the view.
std::int64_t target(const TextStore &store, Motion motion, bool select, const CaretPlace &from,
                    const LinesInView &inView, std::int64_t &goalX);

} // namespace tervane::incoming
