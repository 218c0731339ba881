// The incoming area's hex view ("Show as Hex"): the whole history as a hex
// dump, one row per 16 bytes (text/hex_rows.h), drawn in the fixed-width
// face. It holds no bytes and no rows: each paint reads the rows in view
// from the RawBytes, so showing it over a history of gigabytes costs what a
// screenful costs.
//
// It follows the end as the text view does: while the last row is in view,
// bytes that arrive scroll it on; once the user scrolls back, or a match of
// its find bar is shown, it stays where it is until the user scrolls to the
// end again. The vertical bar counts rows, several rows a step once there
// are more than an int counts (a history past 32 GiB), so that its end is
// still the last row.
//
// The selection is a run of bytes: a press and a drag on the hex pairs or
// the characters select bytes, on the offsets whole rows; Shift extends it.
// Copy gives the dump text of the rows the selection touches, as shown.
// Ctrl+F opens its find bar (hex_find_bar.h). It is read-only: keys that
// would type do nothing here.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QRawFont>
#include <QString>

#include <array>
#include <cstdint>
#include <string>

#include "incoming/text/raw_bytes.h"

namespace tervane::incoming {

class HexFindBar;

class HexView : public QAbstractScrollArea {
  Q_OBJECT

public:
  explicit HexView(QWidget *parent = nullptr);

  // The bytes shown; nullptr shows none. The caller keeps it alive.
  void setSource(const RawBytes *source);
  const RawBytes *source() const { return source_; }
  std::int64_t size() const { return source_ ? source_->rawSize() : 0; }

  // The bytes held changed: more came at the end, or they were cleared.
  void sourceChanged();

  std::int64_t rowCount() const;
  // The first row in view, and how many rows fit.
  std::int64_t topRow() const { return top_; }
  int visibleRows() const;
  void scrollToRow(std::int64_t row);

  // The selection, in bytes: [selectionStart, selectionEnd).
  std::int64_t selectionStart() const { return from_; }
  std::int64_t selectionEnd() const { return to_; }
  bool hasSelection() const { return from_ < to_; }
  void setSelection(std::int64_t from, std::int64_t to);
  // The dump text of the rows the selection touches, at most kCopyRows.
  QString copiedText() const;
  static constexpr std::int64_t kCopyRows = std::int64_t{1} << 20;

  // Selects [from, to) and shows it; the view then holds still under new
  // bytes until the user scrolls.
  void showFound(std::int64_t from, std::int64_t to);
  void openFind();
  HexFindBar *findBar() const { return findBar_; }

  // The byte under a viewport point (-1 with none held), and whether the
  // point is on the offsets.
  std::int64_t byteAt(QPoint point, bool *onOffsets = nullptr) const;
  // The rectangles of byte `at`'s hex pair and of its character, in
  // viewport coordinates.
  QRect pairRect(std::int64_t at) const;
  QRect charRect(std::int64_t at) const;

  QFont dumpFont() const { return mono_; }

public slots:
  void copy();
  void selectAll();

protected:
  bool event(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void changeEvent(QEvent *event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

private:
  std::int64_t maxTop() const;
  void updateScrollBars();
  // The bar's place for top_ (the bar counts in ints, scaled).
  void syncBar();
  void takeFontMetrics();
  void placeFindBar();
  bool command(QKeyEvent *event, bool apply);
  void dragTo(QPoint point);
  std::int64_t left() const;
  // The viewport x of a column of the rows.
  qreal columnX(int column) const;
  // Draws a row's text, each character at its own column, so that the
  // columns line up whatever the face's advances round to.
  void drawRow(QPainter &painter, const std::string &row, int baseline) const;
  // The box of `width` columns from `column` on the row of byte `at`.
  QRect cellRect(std::int64_t at, int column, int width) const;

  const RawBytes *source_ = nullptr;
  QFont mono_;
  qreal charWidth_ = 8; // every character's advance in the fixed-width face
  int lineHeight_ = 16;
  int ascent_ = 12;
  // The face's glyphs of printable ASCII, for one glyph run a row (all a
  // row holds); false when the face lacks one, and each is drawn as text.
  QRawFont rawFont_;
  std::array<quint32, 95> glyphs_{};
  bool glyphRuns_ = false;
  std::int64_t top_ = 0;
  std::int64_t vScale_ = 1; // rows per unit of the vertical bar
  bool settingBar_ = false;
  bool held_ = false; // a match is shown: new bytes do not scroll it away
  std::int64_t from_ = 0;
  std::int64_t to_ = 0;
  std::int64_t anchor_ = 0; // the byte a drag or Shift+click extends from
  bool dragging_ = false;
  bool byRows_ = false; // the drag began on the offsets
  HexFindBar *findBar_ = nullptr;
};

} // namespace tervane::incoming
