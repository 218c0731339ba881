// Measuring the text anew a part at a time: a font switch on a long history
// must not hold the event loop for the seconds one pass over it takes. The
// new summaries are made beside the chunks, which keep those of the widths
// in use, so reading goes on unchanged meanwhile; they go in all at once.
#include <algorithm>
#include <utility>

#include "incoming/text/text_store.h"

namespace tervane::incoming {

void TextStore::beginWidths(WidthTable widths) {
  next_.reset();
  next_.emplace(Remeasure{std::move(widths), {}});
  next_->done.reserve(chunks_.size());
}

bool TextStore::remeasure(std::size_t bytes) {
  if (!next_)
    return true;
  std::vector<Measured> &done = next_->done;
  std::size_t measured = 0;
  Chunk scratch;
  // The last chunk is measured in the call that ends it, whatever the
  // budget: appends keep changing it, and would otherwise keep it from
  // ending.
  while (done.size() < chunks_.size()) {
    if (measured >= bytes && done.size() + 1 < chunks_.size())
      return false;
    const std::size_t k = done.size();
    thaw(k);
    const Chunk &c = chunks_[k];
    scratch.clearSummary();
    scratch.bytes.assign(c.bytes.begin(), c.bytes.end());
    measure(scratch, next_->widths);
    done.push_back({scratch.head, scratch.tail, scratch.innerWidest});
    measured += c.bytes.size();
  }
  widths_ = std::move(next_->widths);
  for (std::size_t k = 0; k < chunks_.size(); ++k) {
    Chunk &c = chunks_[k];
    c.head = done[k].head;
    c.tail = done[k].tail;
    c.innerWidest = done[k].innerWidest;
  }
  next_.reset();
  reindexFrom(0);
  return true;
}

} // namespace tervane::incoming
