#include "incoming/colour_codes.h"

#include <algorithm>
#include <array>
#include <cmath>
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

double luminance(const QColor &c) {
  const auto channel = [](double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

QColor mix(const QColor &a, const QColor &b, double t) {
  const auto m = [t](double x, double y) { return x + (y - x) * t; };
  return QColor::fromRgbF(static_cast<float>(m(a.redF(), b.redF())),
                          static_cast<float>(m(a.greenF(), b.greenF())),
                          static_cast<float>(m(a.blueF(), b.blueF())));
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

QColor tableColour(int index) {
  // The first sixteen as xterm draws them; then a 6x6x6 cube and 24 greys.
  static constexpr std::array<QRgb, 16> kBasic = {
      0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd, 0x00cdcd, 0xe5e5e5,
      0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00, 0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff};
  index = std::clamp(index, 0, 255);
  if (index < 16)
    return QColor(kBasic[static_cast<std::size_t>(index)]);
  if (index < 232) {
    const auto level = [](int v) { return v == 0 ? 0 : 55 + 40 * v; };
    const int i = index - 16;
    return QColor(level(i / 36), level(i / 6 % 6), level(i % 6));
  }
  const int grey = 8 + 10 * (index - 232);
  return QColor(grey, grey, grey);
}

QColor toQColor(Colour c, const QColor &fallback) {
  switch (c.kind) {
  case Colour::Kind::Indexed:
    return tableColour(c.r);
  case Colour::Kind::Rgb:
    return QColor(c.r, c.g, c.b);
  case Colour::Kind::Default:
    break;
  }
  return fallback;
}

double contrastRatio(const QColor &a, const QColor &b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableColour(const QColor &fg, const QColor &bg) {
  constexpr double kEnough = 4.5;
  if (contrastRatio(fg, bg) >= kEnough)
    return fg;
  // Towards whichever end of the scale is further from the background;
  // one of them always reaches the ratio.
  const QColor end = luminance(bg) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
  for (int step = 1; step <= 20; ++step) {
    const QColor c = mix(fg, end, step / 20.0);
    if (contrastRatio(c, bg) >= kEnough)
      return c;
  }
  return end;
}

} // namespace tervane::incoming
