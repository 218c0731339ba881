// The colour marks in their packed pages against a plain list of marks:
// random runs of received codes, text and edits (pages of one, a few and
// many marks, so that every edit cuts across pages and most reads unpack
// one), every query checked at every position; and what a mark costs in a
// log with a code on every character.
#include <QtTest>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "incoming/text/colour_codes.h"
#include "incoming/text/colour_marks.h"

using tervane::incoming::applySgr;
using tervane::incoming::ColourMarks;
using tervane::incoming::Style;

namespace {

// Every mark in a list, each query a walk over it.
struct Model {
  struct Mark {
    std::int64_t pos;
    std::string parameters;
  };
  std::vector<Mark> marks;

  void edited(std::int64_t pos, std::int64_t removed, std::int64_t added, bool toEnd) {
    std::vector<Mark> out;
    for (const Mark &m : marks) {
      if (removed > 0 ? m.pos < pos : m.pos <= pos)
        out.push_back(m);
      else if (removed > 0 && (toEnd || m.pos < pos + removed))
        continue;
      else
        out.push_back({m.pos + added - removed, m.parameters});
    }
    marks = out;
  }
  Style styleAt(std::int64_t pos) const {
    Style style;
    for (const Mark &m : marks)
      if (m.pos <= pos)
        applySgr(m.parameters, style);
    return style;
  }
  std::int64_t previous(std::int64_t pos) const {
    std::int64_t at = -1;
    for (const Mark &m : marks)
      if (m.pos <= pos)
        at = m.pos;
    return at;
  }
  std::int64_t next(std::int64_t pos) const {
    for (const Mark &m : marks)
      if (m.pos > pos)
        return m.pos;
    return ColourMarks::kNone;
  }
  std::int64_t heldPosition(std::int64_t pos, bool atPos) const {
    std::int64_t held = pos;
    for (const Mark &m : marks)
      if (m.pos < pos || (m.pos == pos && atPos))
        held += static_cast<std::int64_t>(m.parameters.size()) + 3;
    return held;
  }
  // The held text with each shown unit as '.', so that positions in it are
  // held positions.
  std::string held(std::int64_t length) const {
    std::string out;
    std::int64_t at = 0;
    for (const Mark &m : marks) {
      out.append(static_cast<std::size_t>(m.pos - at), '.');
      at = m.pos;
      out += "\x1b[" + m.parameters + "m";
    }
    out.append(static_cast<std::size_t>(length - at), '.');
    return out;
  }
};

QString describe(const Style &s) {
  return QStringLiteral("%1/%2,%3/%4,%5")
      .arg(int(s.text.kind))
      .arg(s.text.r)
      .arg(int(s.background.kind))
      .arg(s.background.r)
      .arg(s.bold);
}

// What differs between marks and model over a text of `length`, or nothing.
QString compare(const ColourMarks &marks, const Model &model, std::int64_t length) {
  if (marks.size() != model.marks.size())
    return QStringLiteral("%1 marks, not %2").arg(marks.size()).arg(model.marks.size());
  ColourMarks::Cursor walk = marks.cursor(0);
  for (std::int64_t pos = 0; pos <= length; ++pos) {
    const Style want = model.styleAt(pos);
    walk.moveTo(pos);
    const ColourMarks::Cursor at = marks.cursor(pos);
    if (marks.styleAt(pos) != want || walk.style() != want || at.style() != want)
      return QStringLiteral("style at %1: %2 / %3 / %4, not %5")
          .arg(pos)
          .arg(describe(marks.styleAt(pos)), describe(walk.style()), describe(at.style()),
               describe(want));
    if (at.previous() != model.previous(pos) || at.next() != model.next(pos) ||
        walk.previous() != model.previous(pos) || walk.next() != model.next(pos))
      return QStringLiteral("around %1: %2..%3 and %4..%5, not %6..%7")
          .arg(pos)
          .arg(at.previous())
          .arg(at.next())
          .arg(walk.previous())
          .arg(walk.next())
          .arg(model.previous(pos))
          .arg(model.next(pos));
    for (const bool atPos : {false, true})
      if (marks.heldPosition(pos, atPos) != model.heldPosition(pos, atPos))
        return QStringLiteral("held position of %1 (%2): %3, not %4")
            .arg(pos)
            .arg(atPos)
            .arg(marks.heldPosition(pos, atPos))
            .arg(model.heldPosition(pos, atPos));
  }
  std::string held;
  marks.forEachHeld(
      length,
      [&](std::int64_t from, std::int64_t to) {
        held.append(static_cast<std::size_t>(to - from), '.');
      },
      [&](const std::string &code) { held += code; });
  const std::string want = model.held(length);
  if (held != want)
    return QStringLiteral("held %1, not %2")
        .arg(QString::fromStdString(held).toHtmlEscaped(),
             QString::fromStdString(want).toHtmlEscaped());
  // Back from held positions: each shown unit to itself, inside a code to
  // where it stands.
  std::int64_t shown = 0;
  std::size_t m = 0;
  for (std::size_t i = 0; i <= want.size();) {
    const auto pos = static_cast<std::int64_t>(i);
    if (i < want.size() && want[i] == '\x1b') {
      const std::size_t end = want.find('m', i) + 1;
      for (std::size_t j = i + 1; j < end; ++j)
        if (marks.shownPosition(static_cast<std::int64_t>(j)) != model.marks[m].pos)
          return QStringLiteral("shown position of %1 inside a code: %2, not %3")
              .arg(j)
              .arg(marks.shownPosition(static_cast<std::int64_t>(j)))
              .arg(model.marks[m].pos);
      if (marks.shownPosition(pos) != shown)
        return QStringLiteral("shown position of %1: %2, not %3")
            .arg(pos)
            .arg(marks.shownPosition(pos))
            .arg(shown);
      ++m;
      i = end;
      continue;
    }
    if (marks.shownPosition(pos) != shown)
      return QStringLiteral("shown position of %1: %2, not %3")
          .arg(pos)
          .arg(marks.shownPosition(pos))
          .arg(shown);
    ++shown;
    ++i;
  }
  return {};
}

} // namespace

class ColourMarksTest : public QObject {
  Q_OBJECT

private slots:
  void randomRunsMatchAPlainList_data() {
    QTest::addColumn<int>("pageMarks");
    QTest::addColumn<unsigned>("seed");
    for (const int page : {1, 3, 16})
      for (const unsigned seed : {1u, 2u, 3u})
        QTest::addRow("pages of %d, seed %u", page, seed) << page << seed;
  }
  void randomRunsMatchAPlainList() {
    QFETCH(int, pageMarks);
    QFETCH(unsigned, seed);
    // Codes that set one field, several, all, none, or reset.
    const std::vector<std::string> codes = {"31",         "1",  "22",      "44",   "0",
                                            "",           "39", "49",      "1;33", "38;5;208",
                                            "48;2;1;2;3", "4",  "0;32;41", "97",   "38:5:99"};
    std::mt19937 random(seed);
    const auto below = [&](std::int64_t n) {
      return static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(n));
    };
    ColourMarks marks(static_cast<std::size_t>(pageMarks));
    Model model;
    std::int64_t length = 0;
    for (int step = 0; step < 300; ++step) {
      const std::int64_t what = below(10);
      QString done;
      if (what < 4) { // codes arrive, several at one place now and then
        for (std::int64_t n = 1 + below(3) * below(3); n > 0; --n) {
          const std::string &code =
              codes[static_cast<std::size_t>(below(std::int64_t(codes.size())))];
          marks.add(length, code);
          model.marks.push_back({length, code});
        }
        done = QStringLiteral("codes at %1").arg(length);
      } else if (what < 8) { // text arrives
        length += 1 + below(4);
        done = QStringLiteral("text to %1").arg(length);
      } else { // the user edits
        const std::int64_t pos = below(length + 1);
        const std::int64_t removed = below(std::min<std::int64_t>(length - pos, 12) + 1);
        const std::int64_t added = below(3);
        const bool toEnd = pos + removed == length;
        marks.edited(pos, removed, added, toEnd);
        model.edited(pos, removed, added, toEnd);
        length += added - removed;
        done = QStringLiteral("edit at %1: %2 went, %3 came").arg(pos).arg(removed).arg(added);
      }
      const QString failure = compare(marks, model, length);
      QVERIFY2(failure.isEmpty(),
               qPrintable(QStringLiteral("step %1 (%2): %3").arg(step).arg(done, failure)));
    }
    QVERIFY(marks.pages() > 1 || pageMarks == 16);
    QCOMPARE(marks.packedPages() + 1 >= marks.pages(), true);
  }

  // The user takes all of the text away (Select All, Delete).
  void removingAllTheTextForgetsEverything() {
    ColourMarks marks(2);
    for (int i = 0; i < 9; ++i)
      marks.add(i, "31");
    marks.edited(0, 9, 0, true);
    QVERIFY(marks.empty());
    QCOMPARE(marks.pages(), std::size_t{0});
    QVERIFY(marks.styleAt(5) == Style{});
    marks.add(3, "1");
    QVERIFY(marks.styleAt(2) == Style{});
    QVERIFY(marks.styleAt(3).bold);
  }

  // A log coloured character by character (a 256-colour rainbow): each
  // mark held takes well under a byte, where a code as received took a
  // dozen (the open page and the few pages read lately come on top, a
  // bounded amount).
  void aCodeOnEveryCharacterCostsLittle() {
    ColourMarks marks;
    const auto code = [](std::int64_t pos) {
      return "38;5;" + std::to_string(16 + (pos / 50 * 3 + pos % 50) % 216);
    };
    constexpr std::int64_t kChars = 400'000;
    std::int64_t pos = 0;
    for (; pos < kChars; ++pos)
      marks.add(pos, code(pos));
    const std::size_t half = marks.memoryUsed();
    for (; pos < 2 * kChars; ++pos)
      marks.add(pos, code(pos));
    const double perMark = double(marks.memoryUsed() - half) / double(kChars);
    QVERIFY2(perMark < 1.0, qPrintable(QStringLiteral("%1 B a mark").arg(perMark)));
    QCOMPARE(marks.packedPages() + 1, marks.pages());
    for (const std::int64_t at :
         {std::int64_t{0}, std::int64_t{7777}, std::int64_t{433333}, 2 * kChars - 1}) {
      Style want;
      applySgr(code(at), want);
      QVERIFY(marks.styleAt(at) == want);
    }
  }
};

QTEST_MAIN(ColourMarksTest)
#include "colour_marks_test.moc"
