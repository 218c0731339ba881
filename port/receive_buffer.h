// Received text waiting to be taken by Input.
//
// Bytes from the line go in as they are read; zero bytes are dropped if asked
// and the rest is decoded to UTF-8 at once (utf8_decoder.h), so the buffer
// only ever holds whole characters and "nothing waiting" is simply an empty
// buffer: a character still incomplete sits in the decoder, not here.
//
// The capacity is a high-water mark, not a limit: add() never drops anything.
// The owner stops reading from the device once full() is true, so what comes
// after stays in the kernel's buffer (and flow control, if on, holds the
// sender) until Input makes room.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "port/utf8_decoder.h"

namespace tervane::port {

class ReceiveBuffer {
public:
  explicit ReceiveBuffer(std::size_t capacity) : capacity_(capacity) {}

  void setCapacity(std::size_t capacity) { capacity_ = capacity; }

  void add(std::string_view bytes, bool discardNul);

  // The line ended (port closed, device lost): the bytes of a character
  // left incomplete come out as their escapes.
  void finish();

  bool full() const { return text_.size() >= capacity_; }
  std::size_t characters() const { return characters_; }
  std::size_t bytes() const { return text_.size(); }

  // Takes up to `maxCharacters` characters from the front, or everything
  // when it is 0.
  std::string take(std::size_t maxCharacters);

  void clear();

private:
  std::size_t capacity_;
  std::string text_;
  std::size_t characters_ = 0;
  Utf8Decoder decoder_;
  std::string kept_; // the bytes without zeros
};

} // namespace tervane::port
