#include "link/line_break_folder.h"

namespace tervane::link {

std::string LineBreakFolder::fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n' && afterCr_) {
      afterCr_ = false; // the LF of a CR LF pair: the CR already made the break
      continue;
    }
    afterCr_ = (c == '\r');
    out += (c == '\r') ? '\n' : c;
  }
  return out;
}

} // namespace tervane::link
