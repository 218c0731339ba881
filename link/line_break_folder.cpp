#include "link/line_break_folder.h"

#include <cstring>

namespace tervane::link {

std::string LineBreakFolder::fold(std::string text) {
  // The folded text is never longer, so it is written over the text itself:
  // runs between CRs move down by the LFs dropped so far, and a text with
  // no CR is given back as it came.
  const std::size_t size = text.size();
  char *data = text.data();
  std::size_t in = 0;
  std::size_t out = 0;
  if (afterCr_ && size > 0) {
    afterCr_ = false;
    if (data[0] == '\n')
      in = 1; // the LF of a CR LF pair: the CR already made the break
  }
  while (in < size) {
    const auto *cr = static_cast<const char *>(std::memchr(data + in, '\r', size - in));
    const std::size_t end = cr ? static_cast<std::size_t>(cr - data) : size;
    if (out != in)
      std::memmove(data + out, data + in, end - in);
    out += end - in;
    if (!cr)
      break;
    data[out++] = '\n';
    in = end + 1;
    if (in == size)
      afterCr_ = true;
    else if (data[in] == '\n')
      ++in;
  }
  text.resize(out);
  return text;
}

} // namespace tervane::link
