#include "incoming/text/colour_codes.h"

#include <algorithm>
#include <vector>

namespace tervane::incoming {

namespace {

// A parameter as a number, saturating, so an absurd one is merely out of
// range; an empty one is 0.
std::uint32_t number(std::string_view field) {
  std::uint32_t value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9')
      continue;
    value = value > 100000 ? 1000000 : value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t cut = text.find(at);
    parts.push_back(text.substr(0, cut));
    if (cut == std::string_view::npos)
      return parts;
    text.remove_prefix(cut + 1);
  }
}

// An extended colour (after 38 or 48): "5;n" or "2;r;g;b" in the fields
// from i on, or the same parts of one field split at ':' (with an optional
// colour space before r). Sets c when it is in range; returns the fields
// it took.
std::size_t extended(const std::vector<std::uint32_t> &parts, std::size_t i, bool subfields,
                     Colour &c) {
  if (i >= parts.size())
    return 0;
  if (parts[i] == 5) {
    if (i + 1 < parts.size() && parts[i + 1] <= 255)
      c = Colour::indexed(static_cast<int>(parts[i + 1]));
    return std::min<std::size_t>(2, parts.size() - i);
  }
  if (parts[i] == 2) {
    // "2:cs:r:g:b" carries a colour space id before the components.
    const std::size_t first = subfields && parts.size() - i >= 5 ? i + 2 : i + 1;
    if (first + 2 < parts.size() && parts[first] <= 255 && parts[first + 1] <= 255 &&
        parts[first + 2] <= 255)
      c = Colour::rgb(static_cast<int>(parts[first]), static_cast<int>(parts[first + 1]),
                      static_cast<int>(parts[first + 2]));
    return std::min<std::size_t>(first + 3 - i, parts.size() - i);
  }
  return 1;
}

} // namespace

void applySgr(std::string_view parameters, Style &style) {
  const std::vector<std::string_view> fields = split(parameters, ';');
  std::vector<std::uint32_t> values;
  values.reserve(fields.size());
  for (const std::string_view f : fields)
    values.push_back(number(f.substr(0, f.find(':'))));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint32_t p = values[i];
    if (p == 38 || p == 48) {
      Colour &c = p == 38 ? style.text : style.background;
      if (fields[i].find(':') != std::string_view::npos) { // 38:5:n, 38:2::r:g:b
        std::vector<std::uint32_t> sub;
        for (const std::string_view s : split(fields[i], ':'))
          sub.push_back(number(s));
        extended(sub, 1, true, c);
      } else {
        i += extended(values, i + 1, false, c);
      }
    } else if (p == 0) {
      style = Style{};
    } else if (p == 1) {
      style.bold = true;
    } else if (p == 22) {
      style.bold = false;
    } else if (p >= 30 && p <= 37) {
      style.text = Colour::indexed(static_cast<int>(p - 30));
    } else if (p == 39) {
      style.text = Colour{};
    } else if (p >= 40 && p <= 47) {
      style.background = Colour::indexed(static_cast<int>(p - 40));
    } else if (p == 49) {
      style.background = Colour{};
    } else if (p >= 90 && p <= 97) {
      style.text = Colour::indexed(static_cast<int>(p - 90 + 8));
    } else if (p >= 100 && p <= 107) {
      style.background = Colour::indexed(static_cast<int>(p - 100 + 8));
    }
  }
}

} // namespace tervane::incoming
