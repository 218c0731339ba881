// Codes in received text that print nothing: the SGR escape sequences
// ("ESC [ 0;31 m") that firmware logs colour their lines with, and the
// sequences that set or reset a terminal mode ("ESC [ ? 2004 h", as bash
// sends before every prompt, "ESC [ ? 25 l"), which no terminal draws.
//
// Only the plain forms count: ESC, '[', parameters made of digits, ';' and
// ':', then 'm' (a colour code); or ESC, '[', '?', one or more numbers
// between single ';', then 'h' or 'l' (a mode code); at most kLongestCode
// characters in all. Anything else (another final character, a control
// character inside, a longer run, a sequence that moves the cursor or
// erases) is no such code, and stays text that the incoming area shows as it
// shows any other escape: this is not a terminal emulator.
//
// ColourScanner finds them in text as it arrives, keeping its state across
// calls, so a code split over two reads is still one code. A code is held as
// what stands after its "ESC [": a colour code's parameters, or a mode
// code's '?', numbers and final letter (isModeCode tells them apart;
// heldCode gives back its bytes). applySgr turns a colour code's parameters
// into a Style: the 8 and 16 colours, 256 colours and 24-bit colours for
// text and background, bold, and the resets of each; other attributes are
// ignored, and so are parameters out of range. A mode code changes no
// style. What colour each stands for on screen is the painter's
// (incoming/drawn_colours.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tervane::incoming {

inline constexpr std::size_t kLongestCode = 256;

struct Colour {
  enum class Kind : std::uint8_t { Default, Indexed, Rgb };
  Kind kind = Kind::Default;
  std::uint8_t r = 0; // the index, for Indexed
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  static Colour indexed(int index) { return {Kind::Indexed, static_cast<std::uint8_t>(index)}; }
  static Colour rgb(int r, int g, int b) {
    return {Kind::Rgb, static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
            static_cast<std::uint8_t>(b)};
  }
  bool operator==(const Colour &) const = default;
};

struct Style {
  Colour text;
  Colour background;
  bool bold = false;

  bool isDefault() const { return *this == Style{}; }
  bool operator==(const Style &) const = default;
};

// Whether a code as held (see above) is a mode code, not a colour code.
constexpr bool isModeCode(std::string_view held) { return !held.empty() && held.front() == '?'; }
// The length of the code as it arrived, ESC to its final character.
constexpr std::size_t codeLength(std::string_view held) {
  return held.size() + (isModeCode(held) ? 2 : 3);
}
// Appends the code as it arrived to out.
inline void heldCode(std::string_view held, std::string &out) {
  out += "\x1b[";
  out += held;
  if (!isModeCode(held))
    out += 'm';
}

// Applies the parameters of one colour code (what stands between '[' and
// 'm') to style.
void applySgr(std::string_view parameters, Style &style);

// Finds colour and mode codes in text fed to it piece by piece.
class ColourScanner {
public:
  // Calls text(from, to) for each stretch of in to show as text, and
  // code(earlier, from, to, held) for each code that ends in in (`held` as
  // described above): it spans in[from, to), after `earlier` characters
  // that came in earlier calls and were then passed to text() (they are not
  // yet known to be a code while it is unterminated). Both are called in
  // order.
  template <typename Char, typename Text, typename Code>
  void feed(std::basic_string_view<Char> in, Text &&text, Code &&code);

  // The characters at the end of what was fed that may still become a code.
  std::size_t pending() const { return carried_; }
  // Forgets a code begun: what came of it stays text.
  void reset() {
    length_ = 0;
    carried_ = 0;
    parameters_.clear();
  }

private:
  std::size_t length_ = 0;  // characters of the code begun, ESC included
  std::size_t carried_ = 0; // of those, how many came in earlier calls
  std::string parameters_;
};

template <typename Char, typename Text, typename Code>
void ColourScanner::feed(std::basic_string_view<Char> in, Text &&text, Code &&code) {
  constexpr Char kEscape = 0x1B;
  std::size_t shown = 0; // in[0, shown) is passed on
  std::size_t from = 0;  // where in `in` the code begun starts, when not carried
  for (std::size_t i = 0; i < in.size(); ++i) {
    const Char c = in[i];
    if (length_ > 0) {
      const bool digit = c >= Char('0') && c <= Char('9');
      // parameters_ is what came after '[' (the '?' of a mode code included).
      const bool mode = !parameters_.empty() && parameters_.front() == '?';
      const bool afterDigit =
          !parameters_.empty() && parameters_.back() >= '0' && parameters_.back() <= '9';
      bool more;
      if (length_ == 1)
        more = c == Char('[');
      else if (length_ + 1 >= kLongestCode)
        more = false;
      else if (mode)
        more = digit || (c == Char(';') && afterDigit);
      else
        more = digit || c == Char(';') || c == Char(':') || (length_ == 2 && c == Char('?'));
      if (more) {
        if (length_ > 1)
          parameters_ += static_cast<char>(c);
        ++length_;
        continue;
      }
      const bool ends =
          mode ? afterDigit && (c == Char('h') || c == Char('l')) : length_ > 1 && c == Char('m');
      if (ends) {
        if (mode)
          parameters_ += static_cast<char>(c);
        if (carried_ == 0) {
          if (from > shown)
            text(shown, from);
          code(std::size_t{0}, from, i + 1, std::string_view(parameters_));
        } else {
          code(carried_, std::size_t{0}, i + 1, std::string_view(parameters_));
        }
        shown = i + 1;
        reset();
        continue;
      }
      reset(); // no code: what came of it is text
    }
    if (c == kEscape) {
      length_ = 1;
      from = i;
    }
  }
  if (shown < in.size())
    text(shown, in.size());
  if (length_ > 0)
    carried_ = length_;
}

} // namespace tervane::incoming
