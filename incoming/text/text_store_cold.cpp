// The text store's compressed history: packing complete chunks into blocks,
// thawing a block when one of its chunks is read, the cache of thawed
// blocks, and taking blocks apart for edits. See text_store.h.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "incoming/text/text_store.h"

namespace tervane::incoming {

void TextStore::thaw(std::size_t chunk) const {
  const std::uint32_t id = chunks_[chunk].block;
  if (id == kLoose)
    return;
  Block &b = blocks_[id];
  b.lastUse = ++clock_;
  if (b.thawed)
    return;
  scratch_.resize(b.bytes);
  codec_.unpack(b.packed, scratch_.data(), b.bytes);
  const char *at = scratch_.data();
  for (std::size_t k = b.firstChunk; k < b.firstChunk + b.chunks; ++k) {
    Chunk &c = chunks_[k];
    assert(c.block == id);
    const std::size_t n = c.bytes.size();
    c.bytes.restore(std::vector<char>(at, at + n));
    // A line break is the byte '\n' and nothing else in UTF-8, so the
    // offsets come back from the bytes alone.
    std::vector<std::uint16_t> breaks;
    breaks.reserve(c.breaks.size());
    for (const char *p = at, *end = at + n;
         (p = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))));
         ++p)
      breaks.push_back(static_cast<std::uint16_t>(p - at));
    c.breaks.restore(std::move(breaks));
    at += n;
  }
  b.thawed = true;
  thawed_.push_back(id);
  if (thawed_.size() > cold_.thawedBlocks) {
    // The least recently read goes; never the one just thawed, which is the
    // most recent.
    const auto oldest =
        std::min_element(thawed_.begin(), thawed_.end(), [this](std::uint32_t x, std::uint32_t y) {
          return blocks_[x].lastUse < blocks_[y].lastUse;
        });
    const std::uint32_t gone = *oldest;
    thawed_.erase(oldest);
    dropBlock(gone);
  }
}

TextStore::ChunkText TextStore::scanChunk(std::size_t chunk) const {
  const Chunk &c = chunks_[chunk];
  if (c.block == kLoose || blocks_[c.block].thawed)
    return {std::string_view(c.bytes.data(), c.bytes.size()), c.unitsBefore, c.units};
  const Block &b = blocks_[c.block];
  ScanBuffer *buffer = nullptr;
  for (ScanBuffer &s : scans_)
    if (s.block == c.block)
      buffer = &s;
  if (buffer == nullptr) {
    // The one read longer ago goes: a reader that looks a little past the
    // end of a block into the next one and back keeps both.
    buffer = scans_[0].lastUse <= scans_[1].lastUse ? &scans_[0] : &scans_[1];
    buffer->block = kLoose;
    buffer->bytes.resize(b.bytes);
    codec_.unpack(b.packed, buffer->bytes.data(), b.bytes);
    buffer->block = c.block;
  }
  buffer->lastUse = ++clock_;
  std::size_t offset = 0;
  for (std::size_t k = b.firstChunk; k < chunk; ++k)
    offset += chunks_[k].bytes.size();
  return {std::string_view(buffer->bytes.data() + offset, c.bytes.size()), c.unitsBefore, c.units};
}

void TextStore::forgetScan(std::uint32_t id) const {
  for (ScanBuffer &s : scans_)
    if (s.block == id)
      s.block = kLoose;
}

void TextStore::dropBlock(std::uint32_t id) const {
  Block &b = blocks_[id];
  for (std::size_t k = b.firstChunk; k < b.firstChunk + b.chunks; ++k) {
    chunks_[k].bytes.drop();
    chunks_[k].breaks.drop();
    std::vector<std::uint16_t>().swap(chunks_[k].marks);
  }
  b.thawed = false;
}

void TextStore::freezeRange(std::size_t first, std::size_t last) {
  if (first >= last)
    return;
  scratch_.clear();
  for (std::size_t k = first; k < last; ++k)
    scratch_.append(chunks_[k].bytes.data(), chunks_[k].bytes.size());
  std::uint32_t id;
  if (freeBlocks_.empty()) {
    id = static_cast<std::uint32_t>(blocks_.size());
    blocks_.emplace_back();
  } else {
    id = freeBlocks_.back();
    freeBlocks_.pop_back();
  }
  forgetScan(id);
  Block &b = blocks_[id];
  b.packed = codec_.pack(scratch_);
  b.bytes = scratch_.size();
  b.firstChunk = first;
  b.chunks = last - first;
  b.lastUse = 0;
  b.thawed = false;
  for (std::size_t k = first; k < last; ++k) {
    Chunk &c = chunks_[k];
    c.breaks.shrink_to_fit(); // the record keeps no spare room once packed
    c.block = id;
  }
  dropBlock(id);
  // The scratch buffer stays one block long, not as long as the longest run.
  if (scratch_.capacity() > 4 * chunkBytes_ * std::max<std::size_t>(cold_.blockChunks, 1))
    std::string().swap(scratch_);
}

void TextStore::freezeTail() {
  if (cold_.blockChunks == 0 || chunks_.size() < 2)
    return;
  // The complete chunks behind the last one, as far back as they are loose.
  const std::size_t complete = chunks_.size() - 1;
  std::size_t start = complete;
  while (start > 0 && chunks_[start - 1].block == kLoose)
    --start;
  for (; complete - start >= cold_.blockChunks; start += cold_.blockChunks)
    freezeRange(start, start + cold_.blockChunks);
}

void TextStore::freezeAll() {
  if (chunks_.size() < 2)
    return;
  const std::size_t blockChunks = std::max<std::size_t>(cold_.blockChunks, 1);
  const std::size_t complete = chunks_.size() - 1;
  for (std::size_t k = 0; k < complete;) {
    if (chunks_[k].block != kLoose) {
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < complete && end - k < blockChunks && chunks_[end].block == kLoose)
      ++end;
    freezeRange(k, end);
    k = end;
  }
}

void TextStore::dropThawed() {
  for (const std::uint32_t id : thawed_)
    dropBlock(id);
  thawed_.clear();
}

std::size_t TextStore::frozenChunks() const {
  return static_cast<std::size_t>(std::count_if(chunks_.begin(), chunks_.end(),
                                                [](const Chunk &c) { return c.block != kLoose; }));
}

void TextStore::loosen(std::uint32_t id) {
  thaw(blocks_[id].firstChunk);
  Block &b = blocks_[id];
  for (std::size_t k = b.firstChunk; k < b.firstChunk + b.chunks; ++k)
    chunks_[k].block = kLoose;
  thawed_.erase(std::find(thawed_.begin(), thawed_.end(), id));
  b = Block{};
  forgetScan(id);
  freeBlocks_.push_back(id);
}

void TextStore::releaseBlocks(std::size_t first, std::size_t last) {
  // Only a block reaching past either end has chunks that stay; the blocks
  // inside go with their chunks and need not be unpacked.
  if (first < last && chunks_[first].block != kLoose &&
      blocks_[chunks_[first].block].firstChunk < first)
    loosen(chunks_[first].block);
  if (first < last && chunks_[last - 1].block != kLoose) {
    const Block &b = blocks_[chunks_[last - 1].block];
    if (b.firstChunk + b.chunks > last)
      loosen(chunks_[last - 1].block);
  }
  for (std::size_t k = first; k < last; ++k) {
    const std::uint32_t id = chunks_[k].block;
    if (id == kLoose)
      continue;
    if (blocks_[id].firstChunk == k) {
      if (blocks_[id].thawed)
        thawed_.erase(std::find(thawed_.begin(), thawed_.end(), id));
      blocks_[id] = Block{};
      forgetScan(id);
      freeBlocks_.push_back(id);
    }
    chunks_[k].block = kLoose;
  }
}

void TextStore::reindexBlocks(std::size_t first) {
  for (std::size_t k = first; k < chunks_.size(); ++k) {
    const std::uint32_t id = chunks_[k].block;
    if (id != kLoose && (k == 0 || chunks_[k - 1].block != id))
      blocks_[id].firstChunk = k;
  }
}

void TextStore::refreezeAround(std::size_t first, std::size_t last) {
  if (cold_.blockChunks == 0 || chunks_.size() < 2)
    return;
  first = std::min(first, chunks_.size());
  last = std::min(std::max(first, last), chunks_.size());
  while (first > 0 && chunks_[first - 1].block == kLoose)
    --first;
  while (last < chunks_.size() && chunks_[last].block == kLoose)
    ++last;
  if (last == chunks_.size()) {
    // The run reaches the growing end: packed as appending packs it, in
    // whole blocks behind the last chunk.
    freezeTail();
    return;
  }
  for (std::size_t k = first; k < last; k += cold_.blockChunks)
    freezeRange(k, std::min(last, k + cold_.blockChunks));
}

} // namespace tervane::incoming
