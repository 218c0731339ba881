// The incoming area's document: the text it holds and the one way received
// text comes into it.
//
// Colour codes and mode codes in received text (see colour_codes.h; "codes"
// below) are not part of the text shown: received text goes through a
// ColourScanner, its text into the TextStore and each code into
// ColourMarks, at the place in the shown text where it stood, so everything
// that reads the store (painting, copying, screen readers, the caret) sees
// the text as shown. A code split
// across reads is shown as text until its end comes; then the part of it
// already in the store is taken back from the end (retracted), and whoever
// shows the store is told. heldText gives the text exactly as it arrived.
//
// With "Show escape codes" on, the codes stay in the received text as text
// and the marks are empty. Switching builds the store anew once, a slice at
// a time, through the same way in, and carries positions to the same
// characters.
//
// Edits are the user's (replace): what the user typed is text of theirs,
// never the end of a code. Positions are in UTF-16 units of the shown text.
//
// Received bytes that were not UTF-8 come as their escapes
// (common/received_bytes.h) and are held as the lone surrogates they
// encode, one character each; Copy gives U+FFFD for them. The line-end
// notes of received text are taken out and kept in LineEnds. So the bytes
// as they came (RawBytes, document_raw.cpp) are the held text with each
// escape, the exact line end and every code put back; a place every 64 KiB
// of them, noted as text comes, lets a read start near any offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "incoming/text/colour_codes.h"
#include "incoming/text/colour_marks.h"
#include "incoming/text/connection_marks.h"
#include "incoming/text/line_ends.h"
#include "incoming/text/line_times.h"
#include "incoming/text/raw_bytes.h"
#include "incoming/text/text_store.h"

namespace tervane::incoming {

class Document : public RawBytes {
public:
  // Over a store of chunks of chunkBytes with these rules for cold text
  // (TextStore's; a rebuild keeps them).
  explicit Document(WidthTable widths, std::size_t chunkBytes = TextStore::kDefaultChunkBytes,
                    TextStore::Cold cold = {});

  // Called, while text is received, right after the end of the shown text
  // from `from` on was taken back as the start of a colour code; `removed`
  // is what was taken.
  using Retracted = std::function<void(std::int64_t from, std::u16string_view removed)>;
  void onRetracted(Retracted retracted) { retracted_ = std::move(retracted); }

  // What receiving did to the shown text: it changed from `from` on (the
  // old end, or before it where the start of a code was taken back), and
  // `asItCame` when all of the text went in as it came, no code taken out
  // (the line-end notes are no text: they may have been).
  struct Received {
    std::int64_t from;
    bool asItCame;
  };
  // Adds received text at the very end. UTF-8 goes into the store as it
  // is; colour codes are ASCII, so the scanner finds them in the bytes, and
  // the line-end notes are taken out of it.
  Received receive(std::u16string_view text);
  Received receiveUtf8(std::string_view text);
  // When the text of the next receive or receiveUtf8 was read: each read's
  // time at its offset in it (bytes, or units for UTF-16), in order. Each
  // line keeps the time its first character was read; text that comes with
  // none goes on at the last time given.
  void timeNext(std::span<const TextTime> times) { nextTimes_.assign(times.begin(), times.end()); }
  // The time `line` began, or kNoTime (a line still empty, or one before
  // any time was given).
  std::int64_t lineTime(std::int64_t line) const {
    return line < times_.size() ? times_.at(line) : kNoTime;
  }
  const LineTimes &lineTimes() const { return times_; }

  // A mark at the very end (connection_marks.h): not text, held apart.
  void mark(std::u16string_view text) { connections_.add(store_, length(), text); }
  void amendLastMark(std::u16string_view text) { connections_.setLastText(text); }
  const ConnectionMarks &connectionMarks() const { return connections_; }
  // [from, to) as Copy gives it: the text with each mark from `from` to
  // `to` (both included) as a line of its own.
  std::u16string copyText(std::int64_t from, std::int64_t to) const;

  // The user's edit: [from, to), on character boundaries, becomes text.
  void replace(std::int64_t from, std::int64_t to, std::u16string_view text);
  // The user's Clear: no text and no colour marks are left, and what comes
  // next starts in the default colours, as at the start. The memory goes
  // at once, packed history and all.
  void clear();

  bool showsColourCodes() const { return showCodes_; }
  // Shows the colour codes as text, or takes them out again; each of
  // `positions` moves to the same character (a position inside a code to
  // where it stands).
  void setShowColourCodes(bool show, std::span<std::int64_t> positions);

  // Measures the text anew (the view's font changed).
  void setWidths(WidthTable widths) { store_.setWidths(std::move(widths)); }
  // The same a part at a time (TextStore::beginWidths); Clear and "Show
  // escape codes" keep it going.
  void beginWidths(WidthTable widths) { store_.beginWidths(std::move(widths)); }
  bool remeasure(std::size_t bytes) { return store_.remeasure(bytes); }
  void dropWidths() { store_.dropWidths(); }

  const TextStore &store() const { return store_; }
  std::int64_t length() const { return store_.size(); }
  // The colours and weight of the character at pos.
  Style styleAt(std::int64_t pos) const { return marks_.styleAt(pos); }
  // The stretch around pos that no colour code divides: [first, second).
  std::pair<std::int64_t, std::int64_t> styleRun(std::int64_t pos) const;
  const ColourMarks &marks() const { return marks_; }

  // The text exactly as it arrived (and was typed), codes included.
  // Nothing shows it yet; it states what the document keeps, and the tests
  // and the fuzz target check receiving, edits and "Show escape codes"
  // against it.
  std::u16string heldText() const;

  // The bytes as they came (raw_bytes.h).
  std::int64_t rawSize() const override { return rawSize_; }
  void readRaw(std::int64_t offset, std::int64_t count, std::string &out) const override;
  const LineEnds &lineEnds() const { return lineEnds_; }

  // Of the raw bytes, one place every this many or so.
  static constexpr std::int64_t kRawStride = 1 << 16;

private:
  template <typename Char> Received take(std::basic_string_view<Char> text);
  void takeNoted(std::string_view text, Received &received);
  template <typename Char> void timeLines(std::basic_string_view<Char> text);
  void retract(std::int64_t n);

  // A place in the raw bytes: `raw` of them come before shown position
  // `pos` and the `mark`-th colour mark.
  struct RawPlace {
    std::int64_t raw = 0;
    std::int64_t pos = 0;
    std::size_t mark = 0;
  };
  using RawPiece = std::function<bool(const RawPlace &, std::string_view)>;
  // Calls each(place, bytes) for the raw bytes from `at` on, a piece at a
  // time, each with the place it starts at, until it returns false.
  void walkRaw(RawPlace at, const RawPiece &each) const;
  // A place may be noted before text that comes now.
  void notePlace();
  // Places after pos are no longer sure (the text changed there).
  void dropPlacesAfter(std::int64_t pos, bool atPos);
  // Counts the raw bytes again from the last place kept on.
  void recountRaw();

  std::size_t chunkBytes_;
  TextStore::Cold cold_;
  TextStore store_;
  ColourMarks marks_;
  ConnectionMarks connections_;
  ColourScanner scanner_;
  bool showCodes_ = false;
  Retracted retracted_;
  LineEnds lineEnds_;
  std::int64_t rawSize_ = 0;
  std::vector<RawPlace> places_{RawPlace{}};
  mutable RawPlace lastRead_; // where the last read ended, for the next one
  // The time of every line but a last one still empty; kept through a
  // rebuild, as the lines are.
  LineTimes times_;
  std::vector<TextTime> nextTimes_;
  std::int64_t lastTime_ = kNoTime;
  bool timesLines_ = true; // false in a rebuild's own document
};

} // namespace tervane::incoming
