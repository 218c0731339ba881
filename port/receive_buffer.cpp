#include "port/receive_buffer.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "common/byte_words.h"

namespace tervane::port {

namespace {

bool startsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Every byte but a continuation byte starts a character; eight bytes of
// ASCII at a time have none.
std::size_t countCharacters(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    if (!bytes::allAscii(bytes::loadWord(text.data() + i)))
      count += static_cast<std::size_t>(
          std::count_if(text.begin() + static_cast<std::ptrdiff_t>(i),
                        text.begin() + static_cast<std::ptrdiff_t>(i + 8), startsCharacter));
    else
      count += 8;
  }
  return count + static_cast<std::size_t>(std::count_if(
                     text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), startsCharacter));
}

} // namespace

void ReceiveBuffer::add(std::string_view bytes, bool discardNul) {
  if (discardNul && std::memchr(bytes.data(), '\0', bytes.size())) {
    kept_.clear();
    std::copy_if(bytes.begin(), bytes.end(), std::back_inserter(kept_),
                 [](char c) { return c != '\0'; });
    bytes = kept_;
  }
  // Decoded straight onto the end of what is waiting; only the new part
  // is counted.
  const std::size_t before = text_.size();
  decoder_.decode(bytes, text_);
  characters_ += countCharacters(std::string_view(text_).substr(before));
}

void ReceiveBuffer::finish() {
  const std::size_t before = text_.size();
  decoder_.finish(text_);
  characters_ += countCharacters(std::string_view(text_).substr(before));
}

std::string ReceiveBuffer::take(std::size_t maxCharacters) {
  if (maxCharacters == 0 || maxCharacters >= characters_) {
    characters_ = 0;
    std::string taken = std::exchange(text_, std::string());
    // What comes next is likely as long: room for it now saves growing the
    // buffer step by step, copying it each time, while a burst goes on.
    text_.reserve(std::min(taken.size(), capacity_));
    return taken;
  }
  // The end of the maxCharacters-th character is the start of the next one.
  std::size_t seen = 0;
  std::size_t end = 0;
  for (; end < text_.size(); ++end) {
    if (startsCharacter(text_[end]) && seen++ == maxCharacters)
      break;
  }
  std::string taken = text_.substr(0, end);
  text_.erase(0, end);
  characters_ -= maxCharacters;
  return taken;
}

void ReceiveBuffer::clear() {
  text_.clear();
  characters_ = 0;
  decoder_.reset();
}

} // namespace tervane::port
