// How the incoming area draws its text: one line at a time, only the part of
// it in view, each character at the place the width table gives it.
//
// Printable ASCII is drawn as glyph runs of the view's font at the summed
// advances (no kerning), gathered into runs of one colour and weight; other
// characters one by one at their places, so a fallback font never shifts the
// rest of the line. Characters of the scripts Qt shapes only through
// OpenType are drawn glyph by glyph (unshaped_glyphs.h). Control characters
// are drawn as their pictures (caret notation or the hex code), dimmed and
// boxed. A received byte that was not UTF-8 is drawn as its hex pair in a
// smaller face inside a thin box, in the text's colour, apart from both the
// control pictures and a U+FFFD that came as such. Bold text is drawn at
// the regular font's places, so it takes no more room and the layout does
// not depend on the colour codes.
//
// Each character is drawn in the style of the last colour code before it,
// its colours made readable on the palette (drawn_colours.h); a selected
// character in the palette's highlight colours, a match of a search on a
// lighter shade of them.
//
// The widths the text is laid out by (drawnWidths) are measured here too,
// as each character is drawn, so a change to how one is drawn changes its
// width with it.
#pragma once

#include <QFont>
#include <QRawFont>
#include <QString>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "incoming/text/document.h"
#include "incoming/text/width_table.h"
#include "incoming/unshaped_glyphs.h"

class QPainter;
class QPalette;

namespace tervane::incoming {

// The widths of the characters in `font` as LinePainter draws them.
WidthTable drawnWidths(const QFont &font);
// What a control character is drawn as: "^A", "^?", or "85".
QString controlPicture(char32_t cp);
// What a received byte that was not UTF-8 (its escape, a lone surrogate) is
// drawn as: its hex pair, "E9".
QString rawBytePicture(char32_t cp);

// Where the lines stand in the viewport: `margin` pixels in from its left
// edge, scrolled `left` pixels sideways.
// A row that holds the rest of a line after a connection mark starts at
// the line's x `origin` (width units), drawn at the left edge.
struct Placement {
  int margin = 0;
  std::int64_t left = 0;
  std::int64_t origin = 0;
  // The viewport x of a place on a line given in width units.
  qreal viewX(std::int64_t x) const {
    return margin + static_cast<qreal>(x - origin) / kUnitsPerPixel - static_cast<qreal>(left);
  }
};

class LinePainter {
public:
  // Takes the font's metrics and glyph tables, for the view's font.
  void setFont(const QFont &font);
  const QFont &font() const { return font_; }
  int lineHeight() const { return lineHeight_; }
  int ascent() const { return ascent_; }

  // What is to be drawn of the text: the stretch of x in view, in width
  // units (lastX past the right edge, for a character that shows in part),
  // the viewport's width, and the selection [selectionStart, selectionEnd).
  struct View {
    Placement placement;
    std::int64_t firstX = 0;
    std::int64_t lastX = 0;
    int width = 0;
    std::int64_t selectionStart = 0;
    std::int64_t selectionEnd = 0;
    // The part of the line to draw, [segmentFrom, segmentTo] in positions:
    // all of it unless a connection mark splits it.
    std::int64_t segmentFrom = 0;
    std::int64_t segmentTo = INT64_MAX;
    // Matches of a search to highlight, [start, end) in order.
    std::vector<std::pair<std::int64_t, std::int64_t>> found;
  };
  // Draws `line` of the document with its top at y = top.
  void paintLine(QPainter &painter, const Document &document, const QPalette &palette,
                 const View &view, std::int64_t line, int top) const;
  // Draws a connection mark as a row of its own: a thin rule across the
  // view with its text near the left edge, highlighted when selected.
  void paintMark(QPainter &painter, const QPalette &palette, const View &view, const QString &text,
                 int top, bool selected) const;

private:
  QFont font_;
  int lineHeight_ = 16;
  int ascent_ = 12;
  QRawFont rawFont_;
  std::array<quint32, 95> asciiGlyphs_{}; // glyph index of ' ' .. '~' in rawFont_
  bool glyphRuns_ = false;
  UnshapedGlyphs unshaped_;
  QFont rawByteFont_; // the hex pairs of bytes that were not UTF-8
  QFont boldFont_;
  QRawFont boldRawFont_;
  std::array<quint32, 95> boldGlyphs_{};
  bool boldRuns_ = false;
};

} // namespace tervane::incoming
