// The document's bytes as they came (raw_bytes.h): the held text walked a
// piece at a time, each escape, line end and colour code put back, from the
// nearest place noted before the offset asked for.
#include <algorithm>
#include <string>

#include "common/received_bytes.h"
#include "incoming/text/document.h"

namespace tervane::incoming {

namespace {

// The store's bytes of a piece of text as they came.
void putBack(std::string_view piece, LineEnds::Cursor &ends, std::string &out) {
  const char *p = piece.data();
  const std::size_t n = piece.size();
  for (std::size_t i = 0; i < n;) {
    std::size_t run = i;
    while (run < n && p[run] != '\n' && static_cast<unsigned char>(p[run]) != received::kLead)
      ++run;
    out.append(p + i, run - i);
    i = run;
    if (i == n)
      break;
    if (p[i] == '\n') {
      switch (ends.next()) {
      case received::LineEnd::Lf:
        out += '\n';
        break;
      case received::LineEnd::Cr:
        out += '\r';
        break;
      case received::LineEnd::CrLf:
        out += "\r\n";
        break;
      }
      ++i;
    } else if (const int b = received::escapedByte(piece, i); b >= 0) {
      out += static_cast<char>(b);
      i += 3;
    } else {
      out += p[i++];
    }
  }
}

} // namespace

void Document::walkRaw(RawPlace at, const RawPiece &each) const {
  LineEnds::Cursor ends(lineEnds_, store_.lineOf(at.pos));
  std::string bytes;
  bool going = true;
  const auto textTo = [&](std::int64_t to) {
    while (going && at.pos < to) {
      std::int64_t next = at.pos;
      const std::string_view piece = store_.utf8Piece(at.pos, to, &next);
      if (next <= at.pos) {
        going = false;
        return;
      }
      bytes.clear();
      putBack(piece, ends, bytes);
      going = each(at, bytes);
      at.raw += static_cast<std::int64_t>(bytes.size());
      at.pos = next;
    }
  };
  // Each code before the text at its place, as it came.
  marks_.forEachCodeFrom(at.mark, [&](std::int64_t pos, std::string_view code) {
    textTo(pos);
    if (going)
      going = each(at, code);
    at.raw += static_cast<std::int64_t>(code.size());
    ++at.mark;
    return going;
  });
  textTo(length());
}

void Document::notePlace() {
  if (rawSize_ - places_.back().raw >= kRawStride)
    places_.push_back({rawSize_, length(), marks_.size()});
}

void Document::dropPlacesAfter(std::int64_t pos, bool atPos) {
  while (places_.size() > 1 && (places_.back().pos > pos || (atPos && places_.back().pos == pos)))
    places_.pop_back();
  lastRead_ = RawPlace{};
}

void Document::recountRaw() {
  rawSize_ = places_.back().raw;
  walkRaw(places_.back(), [&](const RawPlace &at, std::string_view bytes) {
    if (at.raw - places_.back().raw >= kRawStride)
      places_.push_back(at);
    rawSize_ = at.raw + static_cast<std::int64_t>(bytes.size());
    return true;
  });
}

void Document::readRaw(std::int64_t offset, std::int64_t count, std::string &out) const {
  offset = std::clamp<std::int64_t>(offset, 0, rawSize_);
  const std::int64_t end = offset + std::clamp<std::int64_t>(count, 0, rawSize_ - offset);
  if (offset >= end)
    return;
  // From the last place at or before the offset: noted, or where the last
  // read ended (the next row, the next slice of a save).
  RawPlace from = *std::prev(
      std::upper_bound(places_.begin(), places_.end(), offset,
                       [](std::int64_t raw, const RawPlace &place) { return raw < place.raw; }));
  if (lastRead_.raw <= offset && lastRead_.raw > from.raw)
    from = lastRead_;
  walkRaw(from, [&](const RawPlace &at, std::string_view bytes) {
    const std::int64_t pieceEnd = at.raw + static_cast<std::int64_t>(bytes.size());
    if (pieceEnd > offset) {
      const std::int64_t first = std::max(offset, at.raw) - at.raw;
      out.append(bytes.substr(static_cast<std::size_t>(first),
                              static_cast<std::size_t>(std::min(end, pieceEnd) - at.raw - first)));
    }
    if (pieceEnd >= end) {
      lastRead_ = at;
      return false;
    }
    return true;
  });
}

} // namespace tervane::incoming
