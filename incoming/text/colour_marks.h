// Where the colour codes of the incoming text were, and what they set; and
// where its mode codes were, which set no style (colour_codes.h).
//
// The incoming area shows and copies its text without these codes, so its
// store holds the text as shown, and the codes are kept here: each as a
// mark at the position (in the shown text) where it stood, with what stood
// after its "ESC [". The text as it arrived is the shown text with every code put
// back at its mark (see forEachHeld).
//
// Marks are sorted by position; several may stand at one place. A log may
// colour every character, so a mark must cost far less than its code did:
// marks are kept in pages of a few thousand. A page lists the distinct
// parameters of its marks once, then each mark as the distance from the one
// before and the number of its parameters in that list; once full it is
// packed with zstd (chunk_codec.h), as cold text is, and only the last page
// stays open for marks to come. Each page also knows where its marks begin
// and end, the style in effect before it and what its marks do to a style
// (every colour code sets some of text colour, background and weight to
// fixed values and leaves the rest, so a page's effect is one such setting
// too). So the style of a character is found by a binary search over the
// pages and, unless it is after the page's last mark, one over the page's
// marks, unpacked into a small cache of recently read pages: painting any
// line costs the same however many codes came before.
//
// An edit of the shown text moves the pages after it, drops the marks inside
// what it removed, rebuilds the one or two pages it cuts and works out the
// style before each later page again from their effects, without unpacking
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "incoming/text/chunk_codec.h"
#include "incoming/text/colour_codes.h"

namespace tervane::incoming {

class ColourMarks {
  struct Decoded;

public:
  // The most marks a page holds, and about the most bytes of its unpacked form.
  static constexpr std::size_t kPageMarks = 4096;
  static constexpr std::size_t kPageBytes = 64 * 1024;
  static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();

  // pageMarks (at least 1) is the most marks a page holds; small values are for tests.
  explicit ColourMarks(std::size_t pageMarks = kPageMarks);
  ~ColourMarks();
  ColourMarks(ColourMarks &&) noexcept;
  ColourMarks &operator=(ColourMarks &&) noexcept;

  // A code with these parameters stood at pos, at or after every mark held.
  void add(std::int64_t pos, std::string_view parameters);
  // The style of the character at pos.
  Style styleAt(std::int64_t pos) const;

  // Reads the marks forward from a position.
  class Cursor {
  public:
    // The style in effect.
    const Style &style() const { return style_; }
    // The position of the mark that set it, or -1 before the first.
    std::int64_t previous() const { return previous_; }
    // Where the next mark stands, or kNone after the last.
    std::int64_t next() const;
    // Goes on to pos (at or after where it is), through every mark at or before it.
    void moveTo(std::int64_t pos);

  private:
    friend class ColourMarks;
    explicit Cursor(const ColourMarks &marks) : marks_(&marks) {}
    const Decoded &page() const;

    const ColourMarks *marks_;
    std::size_t page_ = 0;                           // the next mark: mark index_ of page page_
    std::size_t index_ = 0;                          // (page_ past the last page: none)
    mutable std::shared_ptr<const Decoded> decoded_; // of page_, once needed
    Style style_;
    std::int64_t previous_ = -1;
  };
  // A cursor at pos: its style is that of the character at pos.
  Cursor cursor(std::int64_t pos) const;

  // The shown text changed at pos: `removed` units went, then `added` came.
  // The codes before what went go with it (and those after it too, when it
  // went to the end); those at pos stay before what came when nothing went.
  void edited(std::int64_t pos, std::int64_t removed, std::int64_t added, bool toEnd);
  // The held text's length before shown position pos: pos, plus the codes
  // before it (at pos too, when `atPos`).
  std::int64_t heldPosition(std::int64_t pos, bool atPos) const;

  // The shown position of held position pos; inside a code, where it stands.
  std::int64_t shownPosition(std::int64_t pos) const;

  // Calls each(pos, code) for the marks from the `first`-th on (the whole
  // code as it came, heldCode), in the order they came, until it returns
  // false.
  void forEachCodeFrom(std::size_t first,
                       const std::function<bool(std::int64_t, std::string_view)> &each) const;

  // Calls shown(from, to) for each stretch of shown text and code(text) for
  // each code (the whole code, ESC to its final character, byte for byte),
  // in the order they arrived.
  template <typename Shown, typename Code>
  void forEachHeld(std::int64_t shownLength, Shown &&shown, Code &&code) const {
    std::int64_t at = 0;
    std::string text;
    forEachMark([&](std::int64_t pos, std::string_view parameters) {
      if (pos > at)
        shown(at, pos);
      at = pos;
      text.clear();
      heldCode(parameters, text);
      code(std::as_const(text));
    });
    if (shownLength > at)
      shown(at, shownLength);
  }

  // For the tests, which hold the marks to a plain list of them and measure
  // what they cost; nothing in the program calls these.
  //
  // Marks held.
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  // Bytes held on the heap.
  std::size_t memoryUsed() const;
  // Pages, and of them those packed (all but the open one).
  std::size_t pages() const { return pages_.size(); }
  std::size_t packedPages() const;

private:
  // What one code, or several in a row, do to a style: set some of its
  // fields to fixed values.
  struct Effect {
    Style set;
    std::uint8_t fields = 0; // kText | kBackground | kBold
    static Effect of(std::string_view parameters);
    Style apply(Style style) const;
    // This, then next.
    void then(const Effect &next);
  };

  struct Page {
    std::int64_t first = 0; // the positions of its first and last marks
    std::int64_t last = 0;
    std::uint32_t count = 0;
    std::uint32_t raw = 0; // bytes of its encoded form
    std::int64_t held = 0; // units its codes take as text (codeLength)
    Style before;          // in effect before its first mark
    Effect effect;         // of its marks together
    std::string packed;    // the encoded form, packed; empty while open
    Style end() const { return effect.apply(before); }
  };

  // A page's marks, readable.
  struct Decoded {
    std::vector<std::int64_t> at;         // each mark's position, from the page's first
    std::vector<std::uint32_t> parameter; // its index in `parameters`
    std::vector<Style> after;             // the style after it
    std::vector<std::string> parameters;  // distinct, in the order they came
    std::vector<Effect> effects;          // of each of them
  };

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // The last page, still taking marks.
  struct Open {
    std::shared_ptr<Decoded> marks = std::make_shared<Decoded>();
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> index;
    std::size_t bytes = 0; // of its encoded form, about
  };

  // The last page with a mark at or before pos, or pages_.size() if none.
  std::size_t pageAtOrBefore(std::int64_t pos) const;
  std::shared_ptr<const Decoded> decoded(std::size_t page) const;
  void forEachMark(const std::function<void(std::int64_t, std::string_view)> &each) const;
  // Adds a mark at the end, opening a page for it when there is none or
  // the open one is full.
  void append(std::int64_t pos, std::string_view parameters);
  void seal();
  ChunkCodec &codec() const;

  std::size_t pageMarks_;
  std::vector<Page> pages_;
  std::unique_ptr<Open> open_; // for pages_.back(), when it is open
  std::size_t count_ = 0;
  // Recently read pages, the most recent last.
  mutable std::vector<std::pair<std::size_t, std::shared_ptr<const Decoded>>> cache_;
  mutable std::unique_ptr<ChunkCodec> codec_; // made when first needed
  mutable std::string scratch_;
};

} // namespace tervane::incoming
