// Fuzzes the path from raw line bytes to the text the incoming area holds:
// the receive buffer (zero bytes dropped, UTF-8 decoded) taken at tick
// boundaries, the line breaks folded, then the area's document (colour
// codes taken out into their marks, the text kept in chunks that are packed
// and thawed as it is read). The same bytes must give the same text however
// they are cut into reads and ticks (but for the line-end notes, which say
// what was known at each tick); that text must be valid UTF-8 with no zero
// byte and no carriage return left in it, but for the escapes of the bytes
// that were not UTF-8; the document must hold it exactly as it came, show
// the same text in the same styles either way, keep its lines consistent,
// give the same text back after its colour codes are shown and hidden
// again, and give back the bytes that came, every one but the zero bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "common/received_bytes.h"
#include "incoming/text/document.h"
#include "link/line_break_folder.h"
#include "port/receive_buffer.h"

namespace {

bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80           ? 1
                      : (c >> 5) == 0x6  ? 2
                      : (c >> 4) == 0xE  ? 3
                      : (c >> 3) == 0x1E ? 4
                                         : 0;
    if (len == 0 || i + len > s.size())
      return false;
    std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[len] || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF && !tervane::received::isEscapedByte(cp)))
      return false;
    i += len;
  }
  return true;
}

using tervane::incoming::Document;

// Folded text without its line-end notes.
std::string withoutNotes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (tervane::received::lineEndNote(text, i) != 0)
      i += 2;
    else
      out += text[i];
  }
  return out;
}

std::string rawOf(const Document &document) {
  std::string out;
  document.readRaw(0, document.rawSize(), out);
  return out;
}

void check(bool ok) {
  if (!ok)
    std::abort();
}

// A document of tiny chunks, every complete one packed and two blocks kept
// thawed, so that most reads thaw a block and let another go; widths made up
// (no font), tabs included.
Document smallDocument() {
  return Document(tervane::incoming::WidthTable([](char32_t cp) { return 1 + int(cp % 7); }), 16,
                  tervane::incoming::TextStore::Cold{1, 2});
}

// What the area is given for `bytes`, read in the given pieces and taken at
// ticks (a tick after a piece when `tick` says so), each tick's text also
// received by the document.
template <class NextPiece> std::string shown(Document &document, NextPiece nextPiece) {
  tervane::port::ReceiveBuffer buffer(std::size_t{16} << 20);
  tervane::link::LineBreakFolder folder;
  std::string out;
  bool tick = false;
  std::string_view piece;
  const auto take = [&] {
    const std::string text = folder.fold(buffer.take(0));
    document.receiveUtf8(text);
    out += text;
  };
  while (nextPiece(piece, tick)) {
    buffer.add(piece, true);
    if (tick)
      take();
  }
  buffer.finish(); // the line ends: a character left incomplete comes out
  take();
  return out;
}

std::u16string utf16(std::string_view utf8) {
  std::u16string out(utf8.size(), u'\0');
  out.resize(tervane::incoming::TextStore::decodeUtf8(utf8, out.data()));
  return out;
}

// The document's lines agree with its text.
void checkLines(const Document &document) {
  const tervane::incoming::TextStore &store = document.store();
  const std::u16string text = store.text();
  check(store.size() == static_cast<std::int64_t>(text.size()));
  check(store.lineCount() == 1 + std::count(text.begin(), text.end(), u'\n'));
  std::int64_t start = 0;
  for (std::int64_t line = 0; line < store.lineCount(); ++line) {
    check(store.lineStart(line) == start && store.lineOf(start) == line && store.xOf(start) == 0);
    const std::int64_t end = store.lineEnd(line);
    check(end == store.size() || text[static_cast<std::size_t>(end)] == u'\n');
    start = end + 1;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::string cuts =
      provider.ConsumeBytesAsString(provider.ConsumeIntegralInRange<std::size_t>(0, 64));
  const std::string bytes = provider.ConsumeRemainingBytesAsString();

  Document wholeDocument = smallDocument();
  Document piecedDocument = smallDocument();
  bool once = false;
  const std::string whole = shown(wholeDocument, [&](std::string_view &piece, bool &tick) {
    if (once)
      return false;
    once = true;
    piece = bytes;
    tick = false;
    return true;
  });

  std::size_t at = 0, cut = 0;
  const std::string pieced = shown(piecedDocument, [&](std::string_view &piece, bool &tick) {
    if (at >= bytes.size())
      return false;
    // Each cut byte gives a piece length (0 to 15) and whether a tick follows.
    const auto c = cut < cuts.size() ? static_cast<unsigned char>(cuts[cut++]) : 0xFF;
    const std::size_t len = (c & 0x0F) == 0 ? 1 : (c & 0x0F);
    piece = std::string_view(bytes).substr(at, len);
    at += piece.size();
    tick = (c & 0x10) != 0;
    return true;
  });

  check(withoutNotes(whole) == withoutNotes(pieced) && validUtf8(withoutNotes(whole)) &&
        whole.find('\0') == std::string::npos && whole.find('\r') == std::string::npos);

  // The bytes as they came, whatever the cuts.
  std::string sent = bytes;
  sent.erase(std::remove(sent.begin(), sent.end(), '\0'), sent.end());
  check(rawOf(wholeDocument) == sent && rawOf(piecedDocument) == sent);

  // The document holds what came, however it came, and shows it alike.
  const std::u16string held = utf16(withoutNotes(whole));
  const std::u16string text = wholeDocument.store().text();
  check(wholeDocument.heldText() == held && piecedDocument.heldText() == held);
  check(piecedDocument.store().text() == text);
  for (std::int64_t pos = 0; pos <= wholeDocument.length(); ++pos)
    check(piecedDocument.styleAt(pos) == wholeDocument.styleAt(pos));
  checkLines(piecedDocument);

  // Showing the codes puts them back as text; hiding them takes them out
  // again, the styles as they were.
  std::int64_t positions[] = {0, wholeDocument.length() / 2, wholeDocument.length()};
  piecedDocument.setShowColourCodes(true, positions);
  check(piecedDocument.store().text() == held && piecedDocument.marks().empty());
  checkLines(piecedDocument);
  piecedDocument.setShowColourCodes(false, positions);
  check(piecedDocument.store().text() == text && piecedDocument.heldText() == held);
  const std::int64_t kept[] = {0, wholeDocument.length() / 2, wholeDocument.length()};
  check(std::equal(std::begin(positions), std::end(positions), std::begin(kept)));
  for (std::int64_t pos = 0; pos <= wholeDocument.length(); ++pos)
    check(piecedDocument.styleAt(pos) == wholeDocument.styleAt(pos));
  check(rawOf(piecedDocument) == sent);
  return 0;
}
