// Finding text in the store, a slice at a time.
//
// A search runs over the text as the store holds it, which is the text as
// shown (with "Show escape codes" off the codes are not in it, so a code
// that stood inside a word does not split it). It reads the store a chunk
// at a time, straight from the UTF-8 bytes, packed chunks unpacked as they
// come (scanned: nothing is cached or rebuilt from them); a match may run across any number of
// chunk edges. step() works for at most the time it is given and says where the search stands, so a
// search of gigabytes is done in many short turns of the event loop; a new
// start() drops the search under way.
//
// Forward, the first match beginning at or after `from`; backward, the last
// one beginning before it; past the end (the start) it goes on from the
// other end, once round, and says it did. Without "match case" letters
// match under Unicode's simple case folding (for the text compared
// character by character); a query of ASCII only is compared byte by byte,
// its letters either case, which is the same except for the two characters
// outside ASCII that fold into it (U+017F and U+212A), which it does not
// match.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "incoming/text/text_store.h"

namespace tervane::incoming {

class TextSearch {
public:
  explicit TextSearch(const TextStore &store) : store_(&store) {}

  enum class State { Idle, Running, Found, NotFound };

  void start(std::u16string_view query, bool matchCase, std::int64_t from, bool forward);
  // Drops the search under way (back to Idle).
  void stop() { state_ = State::Idle; }
  // Searches on for about `budget` (at least one chunk); returns state().
  State step(std::chrono::microseconds budget);

  State state() const { return state_; }
  // The match, once Found: [matchStart, matchEnd).
  std::int64_t matchStart() const { return matchStart_; }
  std::int64_t matchEnd() const { return matchEnd_; }
  // Whether it went past the end (forward) or the start (backward) to get
  // where it is.
  bool wrapped() const { return wrapped_; }
  // How much of the text it has read, 0 to 1.
  double progress() const;

  // Every match beginning in [from, to), in order, found at once: for the
  // few lines in view. Empty with no query.
  std::vector<std::pair<std::int64_t, std::int64_t>> matchesIn(std::int64_t from,
                                                               std::int64_t to) const;
  // The query and how it is compared, as start() set them.
  bool hasQuery() const { return !needle_.empty(); }

  // A match in one chunk: its first byte and its length in bytes.
  struct ByteMatch {
    std::size_t byte;
    std::size_t length;
  };

private:
  // The first (or last) match beginning in [fromByte, toByte) of chunk k,
  // which may run on into the chunks after it.
  bool findInChunk(std::size_t k, std::size_t fromByte, std::size_t toByte, bool first,
                   ByteMatch &match) const;
  // Every match beginning in [fromByte, toByte) of chunk k, in order.
  void allInChunk(std::size_t k, std::size_t fromByte, std::size_t toByte,
                  std::vector<ByteMatch> &out) const;
  // Matches beginning in [from, limit) of hay (a match may run to its end),
  // the first one, or all of them.
  bool findIn(std::string_view hay, std::size_t from, std::size_t limit, ByteMatch &match) const;
  // The bytes of the chunks after k, up to n of them.
  std::string headAfter(std::size_t k, std::size_t n) const;
  std::int64_t positionOf(std::size_t k, std::size_t byte) const;
  // The store's snap, counted in the scanned bytes (no thaw).
  std::int64_t snap(std::int64_t pos) const;
  // The byte of chunk k that position pos is at (the chunk's end if pos lies past it).
  std::size_t byteIn(std::size_t k, std::int64_t pos) const;

  // One stretch of the text to search, [from, to), in the search's direction.
  bool searchSpan(std::int64_t from, std::int64_t to, std::chrono::steady_clock::time_point until);

  const TextStore *store_;
  std::string needle_;    // UTF-8; ASCII letters lower-cased when caseless and ascii
  std::u32string folded_; // the query case-folded, for the caseless search by characters
  bool matchCase_ = false;
  bool bytewise_ = true;
  std::size_t reach_ = 0; // the most bytes a match can take

  State state_ = State::Idle;
  bool forward_ = true;
  bool wrapped_ = false;
  std::int64_t origin_ = 0; // where it began
  std::int64_t cursor_ = 0; // forward: searched up to here; backward: down to here
  std::int64_t done_ = 0;   // units read
  std::int64_t matchStart_ = 0;
  std::int64_t matchEnd_ = 0;
};

} // namespace tervane::incoming
