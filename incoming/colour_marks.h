// Where the colour codes of the incoming text were, and what they set.
//
// The incoming area shows and copies its text without the colour codes, so
// its store holds the text as shown, and the codes are kept here: each as a
// mark at the position (in the shown text) where it stood, with its
// parameters and the style in effect after it. The text as it arrived is the
// shown text with every code put back at its mark (see forEachHeld).
//
// Marks are sorted by position; several may stand at one place. The style of
// a character is that of the last mark at or before it, found by a binary
// search, so painting any line costs the same however many codes came before.
// An edit of the shown text moves the marks after it and drops those inside
// what it removed, then works out the styles after it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "incoming/colour_codes.h"

namespace tervane::incoming {

class ColourMarks {
public:
  struct Mark {
    std::int64_t pos = 0;     // in the shown text
    std::uint64_t offset = 0; // of its parameters in the pool
    std::uint32_t length = 0;
    Style after;
  };

  bool empty() const { return marks_.empty(); }
  std::size_t size() const { return marks_.size(); }
  const Mark &operator[](std::size_t i) const { return marks_[i]; }
  void clear();

  // A code with these parameters stood at pos, at or after every mark held.
  void add(std::int64_t pos, std::string_view parameters);
  // The index of the first mark after pos.
  std::size_t firstAfter(std::int64_t pos) const;
  // The style of the character at pos.
  Style styleAt(std::int64_t pos) const;
  std::string_view parameters(const Mark &mark) const {
    return std::string_view(pool_).substr(mark.offset, mark.length);
  }

  // The shown text changed at pos: `removed` units went, then `added` came.
  // The codes before what went go with it (and those after it too, when it
  // went to the end); those at pos stay before what came when nothing went.
  void edited(std::int64_t pos, std::int64_t removed, std::int64_t added, bool toEnd);
  // The held text's length before shown position pos: pos, plus the codes
  // before it (at pos too, when `atPos`).
  std::int64_t heldPosition(std::int64_t pos, bool atPos) const;

  // The shown position of held position pos; inside a code, where it stands.
  std::int64_t shownPosition(std::int64_t pos) const;

  // Calls shown(from, to) for each stretch of shown text and code(text) for
  // each code (the whole code, ESC to 'm'), in the order they arrived.
  template <typename Shown, typename Code>
  void forEachHeld(std::int64_t shownLength, Shown &&shown, Code &&code) const {
    std::int64_t at = 0;
    for (const Mark &m : marks_) {
      if (m.pos > at)
        shown(at, m.pos);
      at = m.pos;
      code(codeText(m));
    }
    if (shownLength > at)
      shown(at, shownLength);
  }
  std::string codeText(const Mark &mark) const;

  // Bytes held on the heap.
  std::size_t memoryUsed() const { return marks_.capacity() * sizeof(Mark) + pool_.capacity(); }

private:
  void restyleFrom(std::size_t index);

  std::vector<Mark> marks_;
  std::string pool_; // the parameters of every mark, one after the other
};

} // namespace tervane::incoming
