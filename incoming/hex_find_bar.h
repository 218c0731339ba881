// The hex view's find bar: a line at the bottom of the view (Ctrl+F there,
// or "Find..." while the view is shown), a query, "Hex digits" and a line
// saying how the search went.
//
// The query is looked for as the bytes it stands for: its UTF-8, exactly
// (no case folding), or, with "Hex digits" on, the bytes its pairs of hex
// digits spell ("1b 5b" or "1B5B"; spaces between them do not count).
// Typing searches as it goes, forward from the selection; Enter and F3 go
// to the next match, Shift+Enter and Shift+F3 to the previous one; Esc
// closes the bar and gives the focus back to the view. The search
// (text/raw_search.h) runs in slices from a zero timer, as the text view's
// does; the match is selected and brought into view.
#pragma once

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "incoming/text/raw_search.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace tervane::incoming {

class HexView;

class HexFindBar : public QWidget {
  Q_OBJECT

public:
  explicit HexFindBar(HexView *view);

  void open();
  void close();
  // The bytes searched went away (the area was cleared): the search
  // under way ends.
  void restart();
  QString status() const;

  // The bytes a query stands for; nullopt for hex digits that are not pairs
  // of hex digits.
  static std::optional<std::string> needleOf(const QString &query, bool hexDigits);

signals:
  void closed();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  void search(std::int64_t from, bool forward);
  void next(bool forward);
  void slice();

  HexView *view_;
  QLineEdit *query_;
  QCheckBox *hexDigits_;
  QLabel *status_;
  QTimer timer_;
  std::unique_ptr<RawSearch> search_;
  bool forward_ = true;
  int slices_ = 0;
  std::int64_t origin_ = 0;
  bool haveMatch_ = false;
  std::int64_t matchStart_ = 0;
};

} // namespace tervane::incoming
