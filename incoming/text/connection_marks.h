// Marks between the received text: where a connection was opened, closed,
// lost and opened again. A mark is not text: it stands at a position of the
// shown text (before the character there), the store never holds it, so
// what the device sent is kept exactly as it came; the view draws each mark
// as a line of its own and Copy gives it as one.
//
// A mark costs its position, a few bytes of bookkeeping and its text. Marks
// are positions, not chunk offsets, so packing chunks cold leaves them as
// they are.
//
// The view lays the text out in rows: each line of the store is one row,
// but a mark is a row of its own, and a mark in the middle of a line (text
// that had not ended its line when the port closed) splits the line there,
// so the text after it starts a row of its own. A position at a mark belongs
// to the row after the mark: that is where text typed or received there
// goes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "incoming/text/text_store.h"

namespace tervane::incoming {

class ConnectionMarks {
public:
  // Adds a mark at pos, after any mark already there; pos is at or past
  // every mark's (marks come at the end of the text as it grows).
  void add(const TextStore &store, std::int64_t pos, std::u16string_view text);

  // The last mark says `text` now (a gap that ended); none: nothing.
  void setLastText(std::u16string_view text);

  // The text [from, to) became `inserted` units: marks before or at from
  // stay, marks inside go with the text, marks after move. Removing all of
  // the text (a clear) takes every mark away.
  void edited(const TextStore &store, std::int64_t from, std::int64_t to, std::int64_t inserted,
              bool clear);
  // Every mark past `end` moves back to it (the end of the text was taken
  // back).
  void clampTo(const TextStore &store, std::int64_t end);
  // Moves every mark with `move` (the text was built anew).
  template <typename Move> void remap(const TextStore &store, Move move) {
    for (Mark &m : marks_)
      m.pos = move(m.pos);
    refresh(store);
  }

  std::size_t size() const { return marks_.size(); }
  bool empty() const { return marks_.empty(); }
  std::int64_t position(std::size_t i) const { return marks_[i].pos; }
  std::u16string_view text(std::size_t i) const;
  // The first mark at or after pos.
  std::size_t lowerBound(std::int64_t pos) const;

  // A row of the view: a mark (mark >= 0, its index) or the text [from, to)
  // of `line`.
  struct Row {
    std::int64_t line = 0;
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::int64_t mark = -1;
  };
  std::int64_t rowCount(const TextStore &store) const;
  // The row of text the position stands in.
  std::int64_t rowOf(const TextStore &store, std::int64_t pos) const;
  Row row(const TextStore &store, std::int64_t index) const;

private:
  struct Mark {
    std::int64_t pos;
    std::uint32_t textStart;
    std::uint16_t textLength;
    bool midLine; // splits its line: the text before it on the line did not end
  };
  // Marks [0, i) split midSplits_[i] lines (marks at one position split once).
  void refresh(const TextStore &store);
  std::size_t upperBound(std::int64_t pos) const;
  std::int64_t topRow(const TextStore &store, std::int64_t line) const;

  std::vector<Mark> marks_;
  std::vector<std::uint32_t> midSplits_{0};
  std::u16string texts_;
};

} // namespace tervane::incoming
