// The bytes the device sent, in the order they came, as the incoming area
// holds them: its text with every byte the text does not show put back
// (colour and mode codes taken out, the CR of a CR LF, bytes that were not
// UTF-8). The hex view reads its rows from here and a raw save writes it, so
// neither needs a second copy of a long history.
#pragma once

#include <cstdint>
#include <string>

namespace tervane::incoming {

class RawBytes {
public:
  virtual ~RawBytes() = default;

  // How many bytes are held; it only grows while text is received (and
  // falls to 0 when the area is cleared).
  virtual std::int64_t rawSize() const = 0;

  // Appends the bytes [offset, offset + count), clamped to rawSize(), to
  // `out`. Reading a row near any offset costs about the same: no walk from
  // the start of the history.
  virtual void readRaw(std::int64_t offset, std::int64_t count, std::string &out) const = 0;
};

} // namespace tervane::incoming
