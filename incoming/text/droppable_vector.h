// A vector whose contents can be let go while its length is remembered.
//
// The text store keeps cold chunks compressed elsewhere (chunk_codec.h) and
// drops their bytes and line-break offsets; everything that only asks how
// many there are (size, empty) keeps working on a dropped chunk, and the
// contents come back with restore() before anyone reads them. Reading a
// dropped vector's elements is a bug the store's access paths rule out.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tervane::incoming {

template <typename T> class DroppableVector {
public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // True when the contents are here (always so for an empty vector).
  bool held() const { return items_.size() == size_; }

  T *data() {
    assert(held());
    return items_.data();
  }
  const T *data() const {
    assert(held());
    return items_.data();
  }
  T &operator[](std::size_t i) { return data()[i]; }
  const T &operator[](std::size_t i) const { return data()[i]; }
  T *begin() { return data(); }
  T *end() { return data() + size_; }
  const T *begin() const { return data(); }
  const T *end() const { return data() + size_; }

  std::size_t capacity() const { return items_.capacity(); }
  void reserve(std::size_t n) { items_.reserve(n); }
  void shrink_to_fit() { items_.shrink_to_fit(); }
  void clear() {
    items_.clear();
    size_ = 0;
  }
  void push_back(T value) {
    items_.push_back(value);
    ++size_;
  }
  // Appends [first, last) at the end, the only place the store adds to.
  template <typename It> void insert(const T *at, It first, It last) {
    assert(at == end());
    (void)at;
    items_.insert(items_.end(), first, last);
    size_ = static_cast<std::uint32_t>(items_.size());
  }
  template <typename It> void assign(It first, It last) {
    items_.assign(first, last);
    size_ = static_cast<std::uint32_t>(items_.size());
  }

  // Lets the contents go, keeping the length.
  void drop() { std::vector<T>().swap(items_); }
  // Gives the contents back; they are as many as before.
  void restore(std::vector<T> items) {
    assert(items.size() == size_);
    items_ = std::move(items);
  }

private:
  std::vector<T> items_;
  std::uint32_t size_ = 0;
};

} // namespace tervane::incoming
