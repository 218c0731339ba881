// Folds the line breaks of received text for display: a CR LF pair, a lone CR
// and a lone LF each become one "\n". The state carries across calls, so a CR
// at the end of one piece and the LF at the start of the next still make one
// break. Every other character passes unchanged.
//
// Which of the three each break was goes with the text as a line-end note
// (common/received_bytes.h) where it differs from the break before, so that
// the area can give the bytes back as they came; a device that ends every
// line the same way gets one note at most (none for CR LF, the usual kind).
// A CR at the end of a piece is shown as a break at once, and noted as a
// lone CR for now, so that what has come is given back exactly at any
// moment; when the next piece starts with its LF, a note at its start makes
// it a CR LF pair again.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/received_bytes.h"
#include "port/read_times.h"

namespace tervane::link {

class LineBreakFolder {
public:
  std::string fold(std::string text);
  // As fold, for text brought by the reads `reads` (offsets in `text`):
  // `shown` gets the offset in the folded text where each read's bytes
  // start, for each read that left a byte there.
  std::string foldTimed(std::string text, std::span<const port::ReadTime> reads,
                        std::vector<port::ReadTime> &shown);
  // A new connection: a CR left waiting was a line end of its own.
  void reset() { afterCr_ = false; }

private:
  using LineEnd = received::LineEnd;
  void noteIfChanged(LineEnd end, std::size_t at);
  // Folds the bytes data[from, end) down onto data[out...] (out <= from),
  // adding to notes_ where notes go; returns where the folded bytes end. A
  // CR just before `end` is paired with an LF at `end`, if the text (of
  // `size` bytes) goes on: `from` is left past the bytes taken.
  std::size_t foldDown(char *data, std::size_t &from, std::size_t end, std::size_t size,
                       std::size_t out);

  bool afterCr_ = false; // the last piece ended with a CR
  LineEnd kind_ = LineEnd::CrLf;
  std::vector<std::pair<std::size_t, LineEnd>> notes_; // where in the folded text
};

} // namespace tervane::link
