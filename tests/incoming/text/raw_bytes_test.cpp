// The document's bytes as they came (RawBytes): received text as the link
// hands it (escaped bytes, line-end notes, colour codes), cut anywhere
// between characters, read back in pieces at any offset, across chunk ends,
// packed chunks and the places of the raw index, gives exactly the bytes
// the device sent; "Show escape codes", an edit and Clear keep it so.
#include <QtTest>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/received_bytes.h"
#include "incoming/text/document.h"

using tervane::incoming::Document;
using tervane::incoming::TextStore;
using tervane::incoming::WidthTable;
namespace received = tervane::received;
using received::LineEnd;

namespace {

WidthTable widths() {
  return WidthTable([](char32_t cp) { return cp == ' ' ? 4 : 7; });
}

// Received text as the link hands it to the area, beside the bytes that
// made it, built a piece at a time the way the decoder and the folder make
// it; the places where a read may end (between characters) are kept.
struct Stream {
  std::string text;
  std::string raw;
  std::vector<std::size_t> cuts{0};
  LineEnd kind = LineEnd::CrLf;

  void piece(std::string_view shown, std::string_view bytes, bool cutInside = false) {
    for (std::size_t i = 1; cutInside && i < shown.size(); ++i)
      cuts.push_back(text.size() + i);
    text += shown;
    raw += bytes;
    cuts.push_back(text.size());
  }
  void byte(unsigned char b) {
    if (b == '\r' || b == '\n')
      return lineEnd(b == '\r' ? LineEnd::Cr : LineEnd::Lf);
    if (b < 0x80)
      return piece(std::string(1, static_cast<char>(b)), std::string(1, static_cast<char>(b)));
    std::string escape;
    received::appendEscape(b, escape);
    piece(escape, std::string(1, static_cast<char>(b)));
  }
  void lineEnd(LineEnd end) {
    piece("\n", end == LineEnd::Lf ? "\n" : end == LineEnd::Cr ? "\r" : "\r\n");
    if (end != kind) {
      std::string note;
      received::appendLineEndNote(end, note);
      piece(note, "");
      kind = end;
    }
  }
  void code(std::string_view code) { piece(code, code, true); }
};

// The reads of a stream: cut at `count` random places between characters.
std::vector<std::string_view> reads(const Stream &s, std::mt19937 &random, std::size_t count) {
  std::vector<std::size_t> at{0, s.text.size()};
  for (std::size_t i = 0; i < count; ++i)
    at.push_back(s.cuts[random() % s.cuts.size()]);
  std::sort(at.begin(), at.end());
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i + 1 < at.size(); ++i)
    if (at[i + 1] > at[i])
      out.push_back(std::string_view(s.text).substr(at[i], at[i + 1] - at[i]));
  return out;
}

std::string readAll(const Document &d) {
  std::string out;
  d.readRaw(0, d.rawSize(), out);
  return out;
}

// Where the raw bytes of a document first differ from the expected ones,
// read whole, in slices, and at random offsets; empty when they do not.
QString differs(const Document &d, const std::string &raw, std::mt19937 &random) {
  if (d.rawSize() != static_cast<std::int64_t>(raw.size()))
    return QStringLiteral("size %1, not %2").arg(d.rawSize()).arg(raw.size());
  const std::string whole = readAll(d);
  if (whole != raw) {
    std::size_t i = 0;
    while (i < whole.size() && whole[i] == raw[i])
      ++i;
    return QStringLiteral("read whole: differs at %1").arg(i);
  }
  std::string sliced;
  for (std::int64_t at = 0; at < d.rawSize(); at += 997)
    d.readRaw(at, 997, sliced);
  if (sliced != raw)
    return QStringLiteral("read in slices: differs");
  for (int i = 0; i < 200; ++i) {
    const std::size_t at = random() % (raw.size() + 1);
    const std::size_t n = random() % 300;
    std::string got;
    d.readRaw(static_cast<std::int64_t>(at), static_cast<std::int64_t>(n), got);
    if (got != raw.substr(at, n))
      return QStringLiteral("read %1 at %2: differs").arg(n).arg(at);
  }
  std::string past;
  d.readRaw(d.rawSize(), 10, past);
  d.readRaw(-5, 0, past);
  if (!past.empty())
    return QStringLiteral("read past the end");
  return QString();
}

} // namespace

class RawBytesTest : public QObject {
  Q_OBJECT

private slots:
  // Every byte value from 1 to 255 (CR and LF among them), cut at every
  // place a read can end.
  void everyByteValueCutAnywhere() {
    Stream s;
    for (int b = 1; b < 256; ++b)
      s.byte(static_cast<unsigned char>(b));
    std::string sent;
    for (int b = 1; b < 256; ++b)
      sent += static_cast<char>(b);
    QCOMPARE(s.raw, sent); // the stream says what the decoder and folder make of it
    std::mt19937 random(1);
    for (const std::size_t cut : s.cuts) {
      Document d(widths(), 16);
      d.receiveUtf8(std::string_view(s.text).substr(0, cut));
      d.receiveUtf8(std::string_view(s.text).substr(cut));
      const QString failure = differs(d, sent, random);
      QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("cut at %1: ").arg(cut) + failure));
    }
  }

  // Random bytes, text, colour and mode codes and line ends of every kind, longer
  // than several places of the index, in small chunks packed two at a time,
  // read as it grows and after "Show escape codes" both ways.
  void randomStreamsReadBackExactly() {
    std::mt19937 random(20);
    Stream s;
    const std::string codes[] = {"\x1b[1;31m", "\x1b[0m",     "\x1b[38;5;208m",
                                 "\x1b[m",     "\x1b[?2004h", "\x1b[?2004l"};
    const LineEnd ends[] = {LineEnd::CrLf, LineEnd::Cr, LineEnd::Lf};
    while (s.raw.size() < 3 * static_cast<std::size_t>(Document::kRawStride)) {
      const auto what = random() % 100;
      if (what < 40)
        s.byte(static_cast<unsigned char>(0x80 + random() % 0x80));
      else if (what < 75)
        s.byte(static_cast<unsigned char>(' ' + random() % 95));
      else if (what < 85)
        s.lineEnd(ends[random() % (random() % 8 == 0 ? 3 : 1)]);
      else if (what < 92)
        s.code(codes[random() % std::size(codes)]);
      else if (what < 96)
        s.piece("\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"); // é €
      else
        s.piece("\xEF\xBF\xBD", "\xEF\xBF\xBD"); // a U+FFFD the device sent
    }
    Document d(widths(), 256, TextStore::Cold{2, 2});
    std::size_t fed = 0;
    int n = 0;
    for (const std::string_view read : reads(s, random, 400)) {
      d.receiveUtf8(read);
      fed += read.size();
      if (++n % 50 == 0) { // read back while it grows
        const std::size_t rawSoFar = static_cast<std::size_t>(d.rawSize());
        std::string got;
        d.readRaw(0, d.rawSize(), got);
        QVERIFY2(got == s.raw.substr(0, rawSoFar), qPrintable(QStringLiteral("after %1").arg(fed)));
      }
    }
    QVERIFY(d.store().frozenChunks() > 0);
    QString failure = differs(d, s.raw, random);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(d.lineEnds().runs() > 0);

    d.setShowColourCodes(true, {});
    failure = differs(d, s.raw, random);
    QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("codes shown: ") + failure));
    d.setShowColourCodes(false, {});
    failure = differs(d, s.raw, random);
    QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("codes hidden again: ") + failure));

    // Long reads go in at once too.
    Document whole(widths(), 256, TextStore::Cold{2, 2});
    whole.receiveUtf8(s.text);
    failure = differs(whole, s.raw, random);
    QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("in one read: ") + failure));
  }

  // A device that ends every line the same way keeps no record of it, and
  // a lone CR that turns out to begin a CR LF pair leaves none behind.
  void oneKindOfLineEndKeepsNoRuns() {
    Document d(widths());
    d.receiveUtf8("one\ntwo\n");          // CR LF pairs, folded
    d.receiveUtf8("three\n\xED\xB0\x82"); // ended by a CR, for now
    d.receiveUtf8("\xED\xB0\x83"
                  "four\n"); // its LF came
    QCOMPARE(d.lineEnds().runs(), std::size_t{0});
    QCOMPARE(readAll(d), std::string("one\r\ntwo\r\nthree\r\nfour\r\n"));
    d.receiveUtf8("five\n\xED\xB0\x81six\n");
    QCOMPARE(readAll(d), std::string("one\r\ntwo\r\nthree\r\nfour\r\nfive\nsix\n"));
    // Clear leaves the kind in effect as it was: the link notes a change
    // only.
    d.clear();
    QCOMPARE(d.rawSize(), std::int64_t{0});
    d.receiveUtf8("again\n");
    QCOMPARE(readAll(d), std::string("again\n"));
  }

  // Copy gives U+FFFD for a byte that was not UTF-8; the held text keeps
  // it as its lone surrogate, one character; a real U+FFFD stays itself,
  // and so does a pair whose second half looks like an escape (U+FC88A).
  void copyGivesTheReplacementCharacter() {
    Document d(widths());
    d.receiveUtf8("caf\xED\xB3\xA9 \xEF\xBF\xBD!\xF3\xBC\xA2\x8A");
    QCOMPARE(d.length(), std::int64_t{9});
    QCOMPARE(d.store().at(3), char32_t{0xDCE9});
    QCOMPARE(d.copyText(0, d.length()), std::u16string(u"caf\uFFFD \uFFFD!\U000FC88A"));
    QCOMPARE(readAll(d), std::string("caf\xE9 \xEF\xBF\xBD!\xF3\xBC\xA2\x8A"));
    // Text as Qt holds it counts the same.
    d.receive(u"\xDCE9\u00E9\U0001F600\n");
    QCOMPARE(readAll(d),
             std::string("caf\xE9 \xEF\xBF\xBD!\xF3\xBC\xA2\x8A\xE9\xC3\xA9\xF0\x9F\x98\x80\r\n"));
    QCOMPARE(d.rawSize(), static_cast<std::int64_t>(readAll(d).size()));
  }

  // An edit of the text changes its bytes from there on only, and the index
  // stays true for reads after it.
  void anEditKeepsTheBytesBeforeItAndReadsTrue() {
    std::mt19937 random(3);
    Stream s;
    while (s.raw.size() < 2 * static_cast<std::size_t>(Document::kRawStride)) {
      s.byte(static_cast<unsigned char>(random() % 2 ? 0x80 + random() % 0x80 : 'a'));
      if (random() % 40 == 0)
        s.lineEnd(random() % 2 ? LineEnd::Cr : LineEnd::CrLf);
    }
    Document d(widths(), 256);
    d.receiveUtf8(s.text);
    const std::int64_t at = d.length() / 2;
    std::string before;
    d.readRaw(0, 1000, before);
    d.replace(at, at + 10, u"typed\n");
    const std::string after = readAll(d);
    QCOMPARE(static_cast<std::int64_t>(after.size()), d.rawSize());
    QCOMPARE(after.substr(0, 1000), before);
    QVERIFY(after.find("typed\n") != std::string::npos);
    const QString failure = differs(d, after, random);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
  }
};

QTEST_GUILESS_MAIN(RawBytesTest)
#include "raw_bytes_test.moc"
