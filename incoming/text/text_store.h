// The text behind the incoming area: everything ever received or typed,
// held compactly enough to keep a day of serial data.
//
// The text is UTF-8 in a run of small chunks (a few KiB each, never splitting
// a character). Each chunk keeps the byte offsets of its line breaks and a
// summary: its length in UTF-16 units, whether it is plain ASCII, and how it
// moves the horizontal place on its line (x, in the units of the store's
// width table, tabs included). Every chunk also knows the totals of all
// chunks before it, so a position (in UTF-16 units, as Qt counts), a line or
// an x is found by a binary search over the chunks and a scan of at most one
// chunk, however long the text or the line.
//
// The widths come from a table built from the view's font (width_table.h).
// When the font changes, setWidths recounts every chunk's summary once.
//
// Appending touches only the last chunk; an edit in the middle rewrites one
// chunk (splitting it when it overflows) and refreshes the running totals of
// the chunks after it, which costs one pass over the chunk list, not over the
// text.
//
// Cold chunks are kept compressed (text_store_cold.cpp): once a few chunks
// behind the growing last one are complete, they are packed together into a
// block of about 64 KiB (chunk_codec.h) and their bytes and break offsets are
// let go; each chunk keeps its summary and running totals, so sizes, line
// counts and widths are known without them. Any access path that reads a
// chunk's bytes first thaws it, which unpacks its whole block into a small
// cache of recently read blocks (the least recently read one is let go when
// the cache is full). Readers that pass through the history once (the
// search, a save) read packed chunks through scanChunk instead, which
// unpacks a block into a buffer of its own and builds nothing from it. An
// edit of a compressed chunk first turns its block
// back into loose chunks, and packs them again once the edit is done.
//
// Half a surrogate pair arriving alone is kept as such (encoded as UTF-8
// encodes any other code point) so that text() gives back exactly what was
// put in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "incoming/text/chunk_codec.h"
#include "incoming/text/droppable_vector.h"
#include "incoming/text/width_table.h"

namespace tervane::incoming {

class TextStore {
public:
  static constexpr std::size_t kDefaultChunkBytes = 16384;

  // How cold text is kept: complete chunks are packed `blockChunks` at a
  // time (0: never), and up to `thawedBlocks` blocks (at least 2) stay
  // unpacked once read.
  struct Cold {
    std::size_t blockChunks = 4;
    std::size_t thawedBlocks = 16;
  };

  // chunkBytes (at least 4) is the most a chunk holds; small values are for tests.
  explicit TextStore(WidthTable widths, std::size_t chunkBytes = kDefaultChunkBytes);
  TextStore(WidthTable widths, std::size_t chunkBytes, Cold cold);

  // Measures the text anew with other widths: one pass over all of it.
  void setWidths(WidthTable widths);
  const WidthTable &widths() const { return widths_; }
  // The same a part at a time, for a long history (text_store_widths.cpp):
  // beginWidths starts it, and each remeasure measures about `bytes` more,
  // until the last call puts the new widths in use and returns true. Until
  // then everything reads the widths in use, appends and edits included
  // (what they change is measured again). setWidths or another beginWidths
  // supersede it, and dropWidths ends it with nothing changed;
  // pendingWidths are those waiting, or nullptr.
  void beginWidths(WidthTable widths);
  bool remeasure(std::size_t bytes);
  void dropWidths() { next_.reset(); }
  const WidthTable *pendingWidths() const { return next_ ? &next_->widths : nullptr; }

  // Adds text at the very end; costs what the text costs.
  void append(std::u16string_view text);
  // Adds UTF-8 at the very end as it is, with no detour through UTF-16; a
  // malformed sequence becomes U+FFFD.
  void appendUtf8(std::string_view text);
  // Writes what appendUtf8(text) adds as UTF-16 to out, which has room for
  // text.size() units (never fewer are needed); returns how many it wrote.
  static std::size_t decodeUtf8(std::string_view text, char16_t *out);
  // Inserts text at pos (rounded down to a character boundary).
  void insert(std::int64_t pos, std::u16string_view text);
  // Removes every character that [from, to) touches.
  void remove(std::int64_t from, std::int64_t to);

  std::int64_t size() const { return size_; } // UTF-16 units
  std::int64_t lineCount() const { return lineCount_; }

  // The text of [from, to) in UTF-16 units, exactly (a range may cut a pair).
  std::u16string text(std::int64_t from, std::int64_t to) const;
  std::u16string text() const { return text(0, size_); }
  // Writes the units of [from, to) to out, which has room for them.
  void copy(std::int64_t from, std::int64_t to, char16_t *out) const;

  // The text from `from` (rounded down to a character) on, as the store
  // holds it, in UTF-8: the rest of the chunk it lies in, but no further
  // than `to` (rounded up to a character), so that a long range is read a
  // chunk at a time without a copy. `next` is where the piece ends; the
  // piece is empty at `to`. It stays valid until the store is next read or
  // changed.
  std::string_view utf8Piece(std::int64_t from, std::int64_t to, std::int64_t *next) const;

  // pos rounded down to the start of the character it falls in.
  std::int64_t snap(std::int64_t pos) const;
  // The position after / before the character at / before pos.
  std::int64_t nextPosition(std::int64_t pos) const;
  std::int64_t previousPosition(std::int64_t pos) const;
  // The code point starting at pos (0 at the end).
  char32_t at(std::int64_t pos) const;

  std::int64_t lineStart(std::int64_t line) const;
  // Position of the line's break, or size() for the last line.
  std::int64_t lineEnd(std::int64_t line) const;
  std::int64_t lineOf(std::int64_t pos) const;

  // Where pos is on its line: the width of the text before it on the line.
  std::int64_t xOf(std::int64_t pos) const;
  // The widest line. It follows the text, also after edits.
  std::int64_t maxLineWidth() const { return maxWidth_; }

  // The text a chunk at a time, for readers that scan all of it (the
  // search): a chunk's UTF-8 bytes, thawed (valid until the store is read
  // or changed again), the position it begins at and its length in UTF-16
  // units; and the chunk holding pos, with the byte pos is at.
  struct ChunkText {
    std::string_view bytes;
    std::int64_t start;
    std::int64_t units;
  };
  std::size_t chunkCount() const { return chunks_.size(); }
  ChunkText chunkText(std::size_t chunk) const;
  // The same for a reader that goes through a long stretch once (the
  // search, a save): a packed chunk is read without being thawed. Its block
  // is unpacked into one of two buffers kept for these reads alone, and
  // nothing else is made (no cached copy, no break offsets), so a pass over
  // the whole history costs the unpacking and the reader's own work. The
  // bytes stay valid until the store changes or is read otherwise, or until
  // chunks of two other packed blocks have been scanned.
  ChunkText scanChunk(std::size_t chunk) const;
  struct ChunkPlace {
    std::size_t chunk;
    std::size_t byte;
  };
  ChunkPlace chunkPlace(std::int64_t pos) const;
  // The chunk holding pos, found without reading it.
  std::size_t chunkOf(std::int64_t pos) const;

  struct Hit {
    std::int64_t pos; // start of the character covering x, or the line end
    std::int64_t x;   // where that character begins
    int width;        // its width; 0 at the line end
  };
  // The character of `line` covering `x` (x at or past the line's width:
  // its end).
  Hit hitX(std::int64_t line, std::int64_t x) const;

  // For the tests, which measure the store and drive its cold text into
  // every state with these; nothing in the program calls them. They are
  // members because they reach the chunk list and the blocks.
  //
  // Bytes the store holds on the heap (text, indexes and chunk records).
  std::size_t memoryUsed() const;
  // The position each chunk begins at, first to last: where an edit crosses
  // the most bookkeeping, for tests to aim at.
  std::vector<std::int64_t> chunkStarts() const;
  // Packs every chunk not packed yet, but the last one.
  void freezeAll();
  // Lets every unpacked copy of packed chunks go (read again, they thaw).
  void dropThawed();
  // Chunks whose text is packed, and blocks unpacked at the moment.
  std::size_t frozenChunks() const;
  std::size_t thawedBlocks() const { return thawed_.size(); }

private:
  struct Place;

public:
  // Reads code points forward from a position, across chunks.
  class Reader {
  public:
    Reader(const TextStore &store, std::int64_t pos);
    bool atEnd() const;
    std::int64_t position() const { return pos_; }
    // The code point at the reader, which then moves past it.
    char32_t next();
    // The code point at the reader, staying there.
    char32_t peek() const;

  private:
    friend class TextStore;
    Reader(const TextStore &store, Place place);

    const TextStore *store_;
    std::size_t chunk_;
    std::size_t byte_;
    std::int64_t pos_;
  };

private:
  // How a stretch of text with no line break moves x: with no tab, by `a`;
  // with tabs, to the tab stop after x + a, then by b more. Stretches
  // compose, so a chunk's effect is one of these.
  struct Step {
    bool tab = false;
    std::int64_t a = 0;
    std::int64_t b = 0;
    std::int64_t apply(std::int64_t x, const WidthTable &widths) const;
    void add(char32_t cp, const WidthTable &widths);
  };

  static constexpr std::uint32_t kLoose = 0xFFFFFFFFu; // a chunk in no block

  struct Chunk {
    DroppableVector<char> bytes;
    DroppableVector<std::uint16_t> breaks; // byte offsets of each '\n'
    std::uint32_t block = kLoose;          // the packed block holding it
    std::int32_t units = 0;                // UTF-16 units
    bool plain = true;                     // printable ASCII and '\n' only
    Step head;                             // up to the first break, or all of it
    std::int64_t tail = 0;                 // x at the end, after the last break
    std::int64_t innerWidest = 0;          // widest line between two breaks here
    // Totals of the chunks before this one.
    std::int64_t unitsBefore = 0;
    std::int64_t breaksBefore = 0;
    std::int64_t startX = 0; // x of the first byte within its line
    // In a chunk that is not ASCII: marks[i] is the count of units before
    // the first character at or after byte i * markStride_ (a 64th of a
    // chunk), so that finding a position or a line start scans at most that
    // many bytes, not the chunk. Built when first needed and as the chunk
    // grows; let go when the chunk is packed.
    mutable std::vector<std::uint16_t> marks;

    bool ascii() const { return static_cast<std::size_t>(units) == bytes.size(); }
    void account(char32_t cp, std::size_t at, const WidthTable &widths);
    // The same for n bytes of ASCII at byte `at`.
    void accountAscii(const char *p, std::size_t n, std::size_t at, const WidthTable &widths);
    // Forgets the summary, keeping the bytes.
    void clearSummary();
    std::int64_t endX(const WidthTable &widths) const {
      return breaks.empty() ? head.apply(startX, widths) : tail;
    }
    std::int64_t widest(const WidthTable &widths) const;
  };

  struct Place {
    std::size_t chunk;
    std::size_t byte;
    std::int64_t pos; // the position at that byte (pos rounded down)
  };

  Place locate(std::int64_t pos) const;
  Place locateUp(std::int64_t pos) const;
  std::size_t chunkOfBreak(std::int64_t index) const;
  void extendMarks(const Chunk &chunk) const;
  // The first character boundary at or after byte i * markStride_.
  std::size_t markByte(const Chunk &chunk, std::size_t i) const;
  // Units before a character boundary of the chunk.
  std::int64_t unitsTo(const Chunk &chunk, std::size_t byte) const;
  std::int64_t scanX(const Chunk &chunk, std::size_t fromByte, std::size_t toByte,
                     std::int64_t x) const;
  void measure(Chunk &chunk) const { measure(chunk, widths_); }
  void measure(Chunk &chunk, const WidthTable &widths) const;
  Chunk &newChunk();
  Chunk &openTail();
  void appendOne(Chunk *&c, char32_t cp);
  void replaceChunks(std::size_t first, std::size_t last, const std::string &bytes);
  void reindexFrom(std::size_t first);

  // The compressed history (text_store_cold.cpp).
  struct Block {
    std::string packed;
    std::size_t bytes = 0;      // unpacked
    std::size_t firstChunk = 0; // where its chunks begin, kept by reindexBlocks
    std::size_t chunks = 0;
    std::uint64_t lastUse = 0;
    bool thawed = false;
  };
  // Makes the chunk's bytes and breaks readable. Invalidates no reference
  // to a chunk, and leaves the two most recently thawed blocks thawed.
  void thaw(std::size_t chunk) const;
  void dropBlock(std::uint32_t id) const;
  void freezeRange(std::size_t first, std::size_t last);
  void freezeTail();
  void loosen(std::uint32_t id);
  // Before chunks [first, last) are replaced: their blocks go, the chunks of
  // them outside the range become loose.
  void releaseBlocks(std::size_t first, std::size_t last);
  // After an edit made chunks [first, last): packs the loose chunks around.
  void refreezeAround(std::size_t first, std::size_t last);
  void reindexBlocks(std::size_t first);
  // A block unpacked for scanChunk, which builds nothing from it.
  struct ScanBuffer {
    std::uint32_t block = kLoose;
    std::uint64_t lastUse = 0;
    std::string bytes;
  };
  // Before block `id` is packed anew or let go.
  void forgetScan(std::uint32_t id) const;

  // A remeasure begun: the widths waiting, and what they make of the first
  // done.size() chunks' summaries. A change to chunk k or later drops those.
  struct Measured {
    Step head;
    std::int64_t tail = 0;
    std::int64_t innerWidest = 0;
  };
  struct Remeasure {
    WidthTable widths;
    std::vector<Measured> done;
  };
  void changedFrom(std::size_t chunk) {
    if (next_ && next_->done.size() > chunk)
      next_->done.resize(chunk);
  }

  WidthTable widths_;
  std::optional<Remeasure> next_;
  std::size_t chunkBytes_;
  std::size_t markStride_;
  Cold cold_;
  // Mutable: reading thaws packed chunks and keeps the cache of them.
  mutable std::vector<Chunk> chunks_;
  mutable std::vector<Block> blocks_;
  std::vector<std::uint32_t> freeBlocks_;
  mutable std::vector<std::uint32_t> thawed_;
  mutable std::uint64_t clock_ = 0;
  mutable ChunkCodec codec_;
  mutable std::string scratch_;
  mutable ScanBuffer scans_[2];
  std::int64_t size_ = 0;
  std::int64_t lineCount_ = 1;
  std::int64_t maxWidth_ = 0;
};

} // namespace tervane::incoming
