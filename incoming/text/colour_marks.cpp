#include "incoming/text/colour_marks.h"

#include <algorithm>
#include <cassert>
#include <iterator>

namespace tervane::incoming {

namespace {

constexpr std::uint8_t kText = 1;
constexpr std::uint8_t kBackground = 2;
constexpr std::uint8_t kBold = 4;
constexpr std::size_t kCachedPages = 8;

void putNumber(std::string &out, std::uint64_t v) {
  for (; v >= 0x80; v >>= 7)
    out += static_cast<char>(0x80 | (v & 0x7F));
  out += static_cast<char>(v);
}

// Only this file writes the encoded form, so it is read without checks.
std::uint64_t takeNumber(const char *&p) {
  std::uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*p++);
    v |= std::uint64_t{byte & 0x7Fu} << shift;
    if (byte < 0x80)
      return v;
  }
}

// A colour code's parameters are digits, ';' and ':' (colour_codes.h), and mostly
// numbers up to 255 between ';' (as "38;2;255;128;0" is): those are kept a
// byte a number, others as two characters to a byte, so that what zstd is
// given of codes that all differ (a 24-bit colour for every character) is
// not much more than what they say. Anything else (a mode code) is kept as it is.
enum Form : std::uint64_t { kAsIs, kHalfBytes, kNumbers };

int symbolOf(char c) { return c >= '0' && c <= '9' ? c - '0' : c == ';' ? 10 : c == ':' ? 11 : -1; }

// The numbers of parameters made only of numbers up to 255, written without
// leading zeros, between single ';'; false for any other.
bool numbersOf(std::string_view parameters, std::string &out) {
  out.clear();
  if (parameters.empty())
    return true;
  for (;;) {
    const std::size_t cut = std::min(parameters.find(';'), parameters.size());
    const std::string_view field = parameters.substr(0, cut);
    if (field.empty() || field.size() > 3 || (field.size() > 1 && field[0] == '0') ||
        !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    unsigned value = 0;
    for (const char c : field)
      value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255)
      return false;
    out += static_cast<char>(value);
    if (cut == parameters.size())
      return true;
    parameters.remove_prefix(cut + 1);
  }
}

void putParameters(std::string &out, std::string_view parameters, std::string &numbers) {
  if (numbersOf(parameters, numbers)) {
    putNumber(out, numbers.size() << 2 | kNumbers);
    out += numbers;
    return;
  }
  const bool half =
      std::all_of(parameters.begin(), parameters.end(), [](char c) { return symbolOf(c) >= 0; });
  putNumber(out, parameters.size() << 2 | (half ? kHalfBytes : kAsIs));
  if (!half) {
    out += parameters;
    return;
  }
  for (std::size_t i = 0; i < parameters.size(); i += 2) {
    const int high = symbolOf(parameters[i]);
    const int low = i + 1 < parameters.size() ? symbolOf(parameters[i + 1]) : 0;
    out += static_cast<char>(high << 4 | low);
  }
}

std::string takeParameters(const char *&p) {
  const std::uint64_t head = takeNumber(p);
  const auto length = static_cast<std::size_t>(head >> 2);
  std::string out;
  switch (head & 3) {
  case kNumbers:
    for (std::size_t i = 0; i < length; ++i) {
      if (i > 0)
        out += ';';
      out += std::to_string(static_cast<unsigned char>(p[i]));
    }
    p += length;
    return out;
  case kHalfBytes: {
    static constexpr char kSymbols[] = "0123456789;:";
    out.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
      const auto byte = static_cast<unsigned char>(p[i / 2]);
      out[i] = kSymbols[i % 2 == 0 ? byte >> 4 : byte & 0x0F];
    }
    p += (length + 1) / 2;
    return out;
  }
  default:
    out.assign(p, length);
    p += length;
    return out;
  }
}

} // namespace

// ---- effects ----

ColourMarks::Effect ColourMarks::Effect::of(std::string_view parameters) {
  if (isModeCode(parameters))
    return {}; // sets nothing
  // Two styles that differ in every field: a field the code sets comes out
  // of both the same, a field it leaves stays different.
  Style a;
  Style b{Colour::rgb(1, 2, 3), Colour::rgb(4, 5, 6), true};
  applySgr(parameters, a);
  applySgr(parameters, b);
  Effect effect;
  effect.set = a;
  effect.fields = static_cast<std::uint8_t>((a.text == b.text ? kText : 0) |
                                            (a.background == b.background ? kBackground : 0) |
                                            (a.bold == b.bold ? kBold : 0));
  return effect;
}

Style ColourMarks::Effect::apply(Style style) const {
  if (fields & kText)
    style.text = set.text;
  if (fields & kBackground)
    style.background = set.background;
  if (fields & kBold)
    style.bold = set.bold;
  return style;
}

void ColourMarks::Effect::then(const Effect &next) {
  set = next.apply(set);
  fields |= next.fields;
}

// ---- adding ----

ColourMarks::ColourMarks(std::size_t pageMarks) : pageMarks_(std::max<std::size_t>(1, pageMarks)) {}
ColourMarks::~ColourMarks() = default;
ColourMarks::ColourMarks(ColourMarks &&) noexcept = default;
ColourMarks &ColourMarks::operator=(ColourMarks &&) noexcept = default;

void ColourMarks::add(std::int64_t pos, std::string_view parameters) {
  assert(pages_.empty() || pos >= pages_.back().last);
  append(pos, parameters);
}

void ColourMarks::append(std::int64_t pos, std::string_view parameters) {
  if (open_ &&
      (open_->marks->at.size() >= pageMarks_ || open_->bytes + parameters.size() > kPageBytes))
    seal();
  if (!open_) {
    Page page;
    page.first = pos;
    page.before = pages_.empty() ? Style{} : pages_.back().end();
    pages_.push_back(std::move(page));
    open_ = std::make_unique<Open>();
  }
  Page &page = pages_.back();
  Decoded &d = *open_->marks;
  std::uint32_t which;
  if (const auto it = open_->index.find(parameters); it != open_->index.end()) {
    which = it->second;
  } else {
    which = static_cast<std::uint32_t>(d.parameters.size());
    d.parameters.emplace_back(parameters);
    d.effects.push_back(Effect::of(parameters));
    open_->index.emplace(std::string(parameters), which);
    open_->bytes += parameters.size() + 2;
  }
  const Effect &effect = d.effects[which];
  d.at.push_back(pos - page.first);
  d.parameter.push_back(which);
  d.after.push_back(effect.apply(d.after.empty() ? page.before : d.after.back()));
  page.effect.then(effect);
  page.last = pos;
  ++page.count;
  page.held += static_cast<std::int64_t>(codeLength(parameters));
  open_->bytes += 3; // a distance and an index, mostly a byte each
  ++count_;
}

void ColourMarks::seal() {
  if (!open_)
    return;
  const Decoded &d = *open_->marks;
  // The distinct parameters, then the distances, then which parameters
  // each mark has: each run alike, so that it packs well. A parameter's
  // first mark is 0 (the list is in the order they came), any other one
  // more than its index, so that codes that all differ cost nothing there.
  scratch_.clear();
  putNumber(scratch_, d.parameters.size());
  std::string numbers;
  for (const std::string &p : d.parameters)
    putParameters(scratch_, p, numbers);
  std::int64_t previous = 0;
  for (const std::int64_t at : d.at) {
    putNumber(scratch_, static_cast<std::uint64_t>(at - previous));
    previous = at;
  }
  std::uint32_t seen = 0;
  for (const std::uint32_t p : d.parameter) {
    putNumber(scratch_, p == seen ? 0 : p + 1);
    seen = std::max(seen, p + 1);
  }
  Page &page = pages_.back();
  page.raw = static_cast<std::uint32_t>(scratch_.size());
  page.packed = codec().pack(scratch_);
  if (scratch_.capacity() > 2 * kPageBytes)
    std::string().swap(scratch_);
  // Just written, its marks are the likeliest to be read next: they stay
  // readable as they are.
  cache_.emplace_back(pages_.size() - 1, std::move(open_->marks));
  if (cache_.size() > kCachedPages)
    cache_.erase(cache_.begin());
  open_.reset();
}

ChunkCodec &ColourMarks::codec() const {
  if (!codec_)
    codec_ = std::make_unique<ChunkCodec>();
  return *codec_;
}

// ---- reading ----

std::size_t ColourMarks::pageAtOrBefore(std::int64_t pos) const {
  const auto it = std::upper_bound(pages_.begin(), pages_.end(), pos,
                                   [](std::int64_t p, const Page &page) { return p < page.first; });
  return it == pages_.begin() ? pages_.size() : static_cast<std::size_t>(it - pages_.begin()) - 1;
}

std::shared_ptr<const ColourMarks::Decoded> ColourMarks::decoded(std::size_t k) const {
  if (open_ && k + 1 == pages_.size())
    return open_->marks;
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first == k) {
      std::rotate(it, it + 1, cache_.end());
      return cache_.back().second;
    }
  }
  const Page &page = pages_[k];
  scratch_.resize(page.raw);
  codec().unpack(page.packed, scratch_.data(), page.raw);
  auto d = std::make_shared<Decoded>();
  const char *p = scratch_.data();
  const auto distinct = static_cast<std::size_t>(takeNumber(p));
  d->parameters.reserve(distinct);
  d->effects.reserve(distinct);
  for (std::size_t i = 0; i < distinct; ++i) {
    d->parameters.push_back(takeParameters(p));
    d->effects.push_back(Effect::of(d->parameters.back()));
  }
  d->at.reserve(page.count);
  d->parameter.reserve(page.count);
  d->after.reserve(page.count);
  std::int64_t at = 0;
  for (std::uint32_t i = 0; i < page.count; ++i) {
    at += static_cast<std::int64_t>(takeNumber(p));
    d->at.push_back(at);
  }
  Style style = page.before;
  std::uint32_t seen = 0;
  for (std::uint32_t i = 0; i < page.count; ++i) {
    const auto code = static_cast<std::uint32_t>(takeNumber(p));
    const std::uint32_t which = code == 0 ? seen : code - 1;
    seen = std::max(seen, which + 1);
    d->parameter.push_back(which);
    style = d->effects[which].apply(style);
    d->after.push_back(style);
  }
  assert(p == scratch_.data() + page.raw);
  cache_.emplace_back(k, d);
  if (cache_.size() > kCachedPages)
    cache_.erase(cache_.begin());
  return d;
}

ColourMarks::Cursor ColourMarks::cursor(std::int64_t pos) const {
  Cursor c(*this);
  const std::size_t k = pageAtOrBefore(pos);
  if (k == pages_.size())
    return c; // before the first mark
  const Page &page = pages_[k];
  if (pos >= page.last) { // after the page: no need to read it
    c.page_ = k + 1;
    c.style_ = page.end();
    c.previous_ = page.last;
    return c;
  }
  c.decoded_ = decoded(k);
  const std::vector<std::int64_t> &at = c.decoded_->at;
  const auto i = static_cast<std::size_t>(std::upper_bound(at.begin(), at.end(), pos - page.first) -
                                          at.begin());
  c.page_ = k;
  c.index_ = i;
  c.style_ = c.decoded_->after[i - 1];
  c.previous_ = page.first + at[i - 1];
  return c;
}

Style ColourMarks::styleAt(std::int64_t pos) const { return cursor(pos).style(); }

const ColourMarks::Decoded &ColourMarks::Cursor::page() const {
  if (!decoded_)
    decoded_ = marks_->decoded(page_);
  return *decoded_;
}

std::int64_t ColourMarks::Cursor::next() const {
  const std::vector<Page> &pages = marks_->pages_;
  if (page_ >= pages.size())
    return kNone;
  const Page &p = pages[page_];
  return index_ == 0 ? p.first : p.first + page().at[index_];
}

void ColourMarks::Cursor::moveTo(std::int64_t pos) {
  const std::vector<Page> &pages = marks_->pages_;
  while (page_ < pages.size()) {
    const Page &p = pages[page_];
    if (index_ == 0) {
      if (p.first > pos)
        return;
      if (p.last <= pos) { // past the whole page, which need not be read
        style_ = p.end();
        previous_ = p.last;
        ++page_;
        decoded_.reset();
        continue;
      }
    }
    const Decoded &d = page();
    const std::int64_t at = p.first + d.at[index_];
    if (at > pos)
      return;
    style_ = d.after[index_];
    previous_ = at;
    if (++index_ == p.count) {
      ++page_;
      index_ = 0;
      decoded_.reset();
    }
  }
}

void ColourMarks::forEachMark(
    const std::function<void(std::int64_t, std::string_view)> &each) const {
  for (std::size_t k = 0; k < pages_.size(); ++k) {
    const std::shared_ptr<const Decoded> d = decoded(k);
    for (std::size_t i = 0; i < d->at.size(); ++i)
      each(pages_[k].first + d->at[i], d->parameters[d->parameter[i]]);
  }
}

void ColourMarks::forEachCodeFrom(
    std::size_t first, const std::function<bool(std::int64_t, std::string_view)> &each) const {
  std::string code;
  std::size_t before = 0; // marks on the pages before page k
  for (std::size_t k = 0; k < pages_.size(); before += pages_[k].count, ++k) {
    if (first >= before + pages_[k].count)
      continue;
    const std::shared_ptr<const Decoded> d = decoded(k);
    for (std::size_t i = first > before ? first - before : 0; i < d->at.size(); ++i) {
      code.clear();
      heldCode(d->parameters[d->parameter[i]], code);
      if (!each(pages_[k].first + d->at[i], code))
        return;
    }
  }
}

std::int64_t ColourMarks::heldPosition(std::int64_t pos, bool atPos) const {
  const auto before = [&](std::int64_t at) { return at < pos || (at == pos && atPos); };
  std::int64_t held = pos;
  for (std::size_t k = 0; k < pages_.size(); ++k) {
    const Page &page = pages_[k];
    if (!before(page.first))
      break;
    if (before(page.last)) {
      held += page.held;
      continue;
    }
    const std::shared_ptr<const Decoded> d = decoded(k);
    for (std::size_t i = 0; i < d->at.size() && before(page.first + d->at[i]); ++i)
      held += static_cast<std::int64_t>(codeLength(d->parameters[d->parameter[i]]));
    break;
  }
  return held;
}

std::int64_t ColourMarks::shownPosition(std::int64_t pos) const {
  std::int64_t codes = 0; // units of the codes before
  for (std::size_t k = 0; k < pages_.size(); ++k) {
    const Page &page = pages_[k];
    if (pos <= page.first + codes)
      break;
    if (pos >= page.last + codes + page.held) { // past the end of its last code
      codes += page.held;
      continue;
    }
    const std::shared_ptr<const Decoded> d = decoded(k);
    for (std::size_t i = 0; i < d->at.size(); ++i) {
      const std::int64_t at = page.first + d->at[i];
      const std::int64_t start = at + codes;
      if (pos <= start)
        return pos - codes;
      const auto length = static_cast<std::int64_t>(codeLength(d->parameters[d->parameter[i]]));
      if (pos < start + length)
        return at;
      codes += length;
    }
  }
  return pos - codes;
}

// ---- edits ----

void ColourMarks::edited(std::int64_t pos, std::int64_t removed, std::int64_t added, bool toEnd) {
  if (pages_.empty())
    return;
  // Marks before lo stay as they are, those in [lo, hi) go, the rest move.
  // Inserting, the marks at pos stay before the new text; removing, they
  // stood before text that went.
  const std::int64_t lo = removed > 0 ? pos : pos + 1;
  const std::int64_t hi = removed > 0 ? (toEnd ? kNone : pos + removed) : lo;
  const std::int64_t shift = added - removed;
  // Pages [a, b) hold marks on both sides of lo or hi, or in between.
  const auto a =
      static_cast<std::size_t>(std::partition_point(pages_.begin(), pages_.end(),
                                                    [lo](const Page &p) { return p.last < lo; }) -
                               pages_.begin());
  const auto b = static_cast<std::size_t>(
      std::partition_point(pages_.begin() + static_cast<std::ptrdiff_t>(a), pages_.end(),
                           [hi](const Page &p) { return p.first < hi; }) -
      pages_.begin());
  if (a == pages_.size())
    return; // every mark is before the edit
  std::vector<std::pair<std::int64_t, std::string>> kept;
  for (std::size_t k = a; k < b; ++k) {
    const Page &page = pages_[k];
    count_ -= page.count;
    if (page.first >= lo && page.last < hi)
      continue; // all of it goes, unread
    const std::shared_ptr<const Decoded> d = decoded(k);
    for (std::size_t i = 0; i < d->at.size(); ++i) {
      const std::int64_t at = page.first + d->at[i];
      if (at < lo)
        kept.emplace_back(at, d->parameters[d->parameter[i]]);
      else if (at >= hi)
        kept.emplace_back(at + shift, d->parameters[d->parameter[i]]);
    }
  }
  // The pages after move as they are; the marks kept of those cut make
  // pages anew in their place.
  std::vector<Page> tail(std::make_move_iterator(pages_.begin() + static_cast<std::ptrdiff_t>(b)),
                         std::make_move_iterator(pages_.end()));
  for (Page &p : tail) {
    p.first += shift;
    p.last += shift;
  }
  std::unique_ptr<Open> tailOpen;
  if (b < pages_.size())
    tailOpen = std::move(open_);
  open_.reset();
  cache_.clear();
  pages_.erase(pages_.begin() + static_cast<std::ptrdiff_t>(a), pages_.end());
  for (const auto &[at, parameters] : kept)
    append(at, parameters);
  if (!tail.empty()) {
    seal();
    pages_.insert(pages_.end(), std::make_move_iterator(tail.begin()),
                  std::make_move_iterator(tail.end()));
    open_ = std::move(tailOpen);
  }
  // Marks that went may have set what those after them left alone.
  for (std::size_t k = a; k < pages_.size(); ++k) {
    Page &page = pages_[k];
    const Style before = k == 0 ? Style{} : pages_[k - 1].end();
    if (before == page.before)
      continue;
    page.before = before;
    if (open_ && k + 1 == pages_.size()) {
      Decoded &d = *open_->marks;
      Style style = before;
      for (std::size_t i = 0; i < d.at.size(); ++i)
        d.after[i] = style = d.effects[d.parameter[i]].apply(style);
    }
  }
}

// ---- sizes ----

std::size_t ColourMarks::memoryUsed() const {
  const auto heap = [](const Decoded &d) {
    std::size_t n =
        d.at.capacity() * sizeof(std::int64_t) + d.parameter.capacity() * sizeof(std::uint32_t) +
        d.after.capacity() * sizeof(Style) + d.parameters.capacity() * sizeof(std::string) +
        d.effects.capacity() * sizeof(Effect);
    for (const std::string &p : d.parameters)
      if (p.capacity() > std::string().capacity())
        n += p.capacity() + 1;
    return n;
  };
  std::size_t total = pages_.capacity() * sizeof(Page) + scratch_.capacity() +
                      cache_.capacity() * sizeof(cache_.front());
  for (const Page &p : pages_)
    total += p.packed.capacity();
  if (open_) {
    total += sizeof(Open) + heap(*open_->marks) + open_->index.bucket_count() * sizeof(void *);
    // A node holds its key, value and next pointer (and its key's text
    // when that is long).
    for (const auto &[key, value] : open_->index)
      total += sizeof(key) + sizeof(value) + 2 * sizeof(void *) +
               (key.capacity() > std::string().capacity() ? key.capacity() + 1 : 0);
  }
  for (const auto &[page, d] : cache_)
    total += heap(*d);
  return total;
}

std::size_t ColourMarks::packedPages() const {
  return static_cast<std::size_t>(
      std::count_if(pages_.begin(), pages_.end(), [](const Page &p) { return !p.packed.empty(); }));
}

} // namespace tervane::incoming
