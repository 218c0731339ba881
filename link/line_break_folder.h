// Folds the line breaks of received text for display: a CR LF pair, a lone CR
// and a lone LF each become one "\n". The state carries across calls, so a CR
// at the end of one piece and the LF at the start of the next still make one
// break. Every other character passes unchanged.
#pragma once

#include <string>

namespace tervane::link {

class LineBreakFolder {
public:
  std::string fold(std::string text);
  void reset() { afterCr_ = false; }

private:
  bool afterCr_ = false;
};

} // namespace tervane::link
