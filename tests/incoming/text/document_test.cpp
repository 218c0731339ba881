// The incoming area's document: received text cut anywhere gives what it
// gives whole (shown text, held text, styles), and each read reports what
// it changed the way the view relies on; mode codes held as they came and
// setting no style; "Show escape codes" on a text
// longer than the slices it is rebuilt in, with codes across the slices'
// ends, carries positions to the same characters and back, and keeps a
// code begun before it waiting for its end.
#include <QtTest>

#include <cstdint>
#include <string>
#include <vector>

#include "incoming/text/document.h"
#include "tests/incoming/text/styles.h"

using tervane::incoming::Document;
using tervane::incoming::Style;
using tervane::incoming::TextStore;
using tervane::incoming::WidthTable;
using tervane::incoming::test::describe;
using tervane::incoming::test::fg;
using tervane::incoming::test::idx;

namespace {

WidthTable widths() {
  return WidthTable([](char32_t cp) { return cp == ' ' ? 4 : 7; });
}

std::u16string utf16(std::string_view utf8) {
  std::u16string out(utf8.size(), u'\0');
  out.resize(TextStore::decodeUtf8(utf8, out.data()));
  return out;
}

// A document that checks, on every read, what receive reports: the text
// before `from` is as it was, a retraction takes exactly the end, and text
// that came "as it came" is what follows `from`.
struct Checked {
  Document document{widths(), 64};
  QString failure;

  Checked() {
    document.onRetracted([this](std::int64_t from, std::u16string_view removed) {
      if (static_cast<std::size_t>(from) + removed.size() != shown.size() ||
          shown.compare(static_cast<std::size_t>(from), std::u16string::npos, removed) != 0)
        fail(QStringLiteral("retracted what was not the end"));
      shown.resize(static_cast<std::size_t>(from));
      if (document.store().text() != shown)
        fail(QStringLiteral("retracting changed more than the end"));
    });
  }

  void fail(const QString &why) {
    if (failure.isEmpty())
      failure = why;
  }

  template <typename Text> void receive(Text text, const std::u16string &asUtf16) {
    const std::u16string before = document.store().text();
    shown = before;
    Document::Received r;
    if constexpr (std::is_same_v<Text, std::string_view>)
      r = document.receiveUtf8(text);
    else
      r = document.receive(text);
    const std::u16string after = document.store().text();
    const auto from = static_cast<std::size_t>(r.from);
    if (from > before.size() || after.compare(0, from, before, 0, from) != 0)
      fail(QStringLiteral("changed before %1").arg(r.from));
    if (r.asItCame && after.substr(std::min(from, after.size())) != asUtf16)
      fail(QStringLiteral("not as it came"));
  }

  std::u16string shown; // as the view knows it, retractions included
};

} // namespace

class DocumentTest : public QObject {
  Q_OBJECT

private slots:
  void cutAnywhereAsWhole() {
    const std::string log = "ok \x1b[1;31mcaf\xc3\xa9 \x1b[0m\x1b[32mgreen\x1b[0m\n\x1b[Xno code\n"
                            "$ \x1b[?2004hls\x1b[?2004l\x1b[?h\n"
                            "\x1b\x1b[35mlast \x1b[38;2;1;2;3m\xf0\x9f\x98\x80\x1b[3";
    Document whole(widths());
    whole.receiveUtf8(log);
    QCOMPARE(whole.heldText(), utf16(log));
    QVERIFY(whole.store().text().find(u"\x1b[") != std::u16string::npos); // "\x1b[X" and the end

    const auto same = [&](const Checked &c, const QString &how) {
      const Document &d = c.document;
      if (!c.failure.isEmpty())
        return how + QStringLiteral(": ") + c.failure;
      if (d.store().text() != whole.store().text() || d.heldText() != whole.heldText())
        return how + QStringLiteral(": other text");
      for (std::int64_t pos = 0; pos < whole.length(); ++pos)
        if (d.styleAt(pos) != whole.styleAt(pos))
          return how + QStringLiteral(": at %1 %2").arg(pos).arg(describe(d.styleAt(pos)));
      return QString();
    };
    for (std::size_t cut = 0; cut <= log.size(); ++cut) {
      if (cut < log.size() && (static_cast<unsigned char>(log[cut]) & 0xC0) == 0x80)
        continue; // reads are cut between characters
      Checked c;
      const std::string_view a = std::string_view(log).substr(0, cut);
      const std::string_view b = std::string_view(log).substr(cut);
      c.receive(a, utf16(a));
      c.receive(b, utf16(b));
      const QString failure = same(c, QStringLiteral("cut at %1").arg(cut));
      QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    Checked each;
    for (const char16_t unit : utf16(log))
      each.receive(std::u16string_view(&unit, 1), std::u16string(1, unit));
    const QString failure = same(each, QStringLiteral("a unit a read"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
  }

  void modeCodesAreHeldAndSetNoStyle() {
    // "?0h" and "?1;31l" would reset or colour if read as colour codes.
    const std::string in = "\x1b[31m$ \x1b[?0hls\x1b[?1;31l\n\x1b[2J\x1b[H\x1b[K\x1b[?25x\x1b[?h";
    Document d(widths(), 64);
    d.receiveUtf8(in);
    QVERIFY(d.store().text() == u"$ ls\n\x1b[2J\x1b[H\x1b[K\x1b[?25x\x1b[?h");
    QVERIFY(d.heldText() == utf16(in));
    for (std::int64_t pos = 0; pos < d.length(); ++pos)
      QVERIFY2(d.styleAt(pos) == fg(idx(1)), qPrintable(describe(d.styleAt(pos))));
    std::vector<std::int64_t> positions = {4}; // at the break, after "?1;31l"
    d.setShowColourCodes(true, positions);
    QVERIFY(d.store().text() == utf16(in));
    QCOMPARE(positions[0], std::int64_t{22});
    d.setShowColourCodes(false, positions);
    QCOMPARE(positions[0], std::int64_t{4});
    QVERIFY(d.heldText() == utf16(in));
  }

  void showingCodesCarriesPositions() {
    // Long enough for several of the slices the text is rebuilt in, with
    // codes every few characters, so some stand across a slice's end.
    constexpr std::size_t kSlice = 1 << 16;
    std::u16string shown;
    std::u16string held;
    std::vector<std::pair<std::int64_t, std::int64_t>> codes; // shown place, length
    int across = 0;
    for (int i = 0; shown.size() < 3 * kSlice; ++i) {
      // Mode codes among them: they are held as they came, with their own length.
      const std::u16string code =
          i % 5 == 4 ? u"\x1b[?2004h"
          : i % 2    ? u"\x1b[0m"
                     : u"\x1b[3" + std::u16string(1, char16_t(u'1' + i % 7)) + u"m";
      across += held.size() / kSlice != (held.size() + code.size() - 1) / kSlice;
      codes.emplace_back(static_cast<std::int64_t>(shown.size()),
                         static_cast<std::int64_t>(code.size()));
      held += code;
      // A run of text, cut short before a slice's end so that the next code
      // begins two units before it.
      std::size_t run = static_cast<std::size_t>(5 + i % 7);
      const std::size_t toEnd = kSlice - (held.size() + 1) % kSlice;
      if (toEnd >= 3 && toEnd - 2 < run)
        run = toEnd - 2;
      const std::u16string text(run, char16_t(u'a' + i % 26));
      shown += text + u'\n';
      held += text + u'\n';
    }
    QVERIFY(across >= 3);
    held += u"\x1b[3"; // a code begun, shown as text
    shown += u"\x1b[3";
    Document d(widths(), 64, TextStore::Cold{0, 2});
    for (std::size_t at = 0; at < held.size(); at += 4093)
      d.receive(std::u16string_view(held).substr(at, 4093));
    QVERIFY(d.store().text() == shown);
    QVERIFY(d.heldText() == held);
    std::vector<Style> styles;
    for (std::int64_t pos = 0; pos < d.length(); pos += 97)
      styles.push_back(d.styleAt(pos));

    // Shown positions: the start, a code's place, in a run, the end.
    std::vector<std::int64_t> positions = {0,     codes[3].first, codes[3].first + 1,
                                           65536, 131073,         d.length()};
    const std::vector<std::int64_t> before = positions;
    d.setShowColourCodes(true, positions);
    QVERIFY(d.showsColourCodes());
    QVERIFY(d.store().text() == held);
    QVERIFY(d.marks().empty());
    for (std::size_t i = 0; i < positions.size(); ++i) {
      // After every code at or before its place.
      std::int64_t expected = before[i];
      for (const auto &[at, length] : codes)
        expected += at <= before[i] ? length : 0;
      QCOMPARE(positions[i], expected);
    }
    QCOMPARE(d.store().frozenChunks(), std::size_t{0}); // the store keeps its rules

    std::int64_t inCode = codes[5].first + 2; // inside the sixth code: where it stands
    for (std::size_t k = 0; k < 5; ++k)
      inCode += codes[k].second;
    positions.push_back(inCode);
    d.setShowColourCodes(false, positions);
    QCOMPARE(positions.back(), codes[5].first);
    positions.pop_back();
    QVERIFY(d.store().text() == shown);
    QVERIFY(d.heldText() == held);
    QCOMPARE(positions, before);
    for (std::size_t k = 0; k < styles.size(); ++k)
      QVERIFY(d.styleAt(static_cast<std::int64_t>(k) * 97) == styles[k]);

    // The code begun before is still waiting for its end.
    const Document::Received r = d.receive(u"2mz");
    QCOMPARE(r.from, static_cast<std::int64_t>(shown.size()) - 3);
    QVERIFY(!r.asItCame);
    QVERIFY(d.styleAt(d.length() - 1) == fg(idx(2)));
    QVERIFY(d.heldText() == held + u"2mz");
  }
};

QTEST_GUILESS_MAIN(DocumentTest)
#include "document_test.moc"
