// The hex view's rows against `hexdump -v -C` of the same bytes (every byte
// value, random bytes, every row edge and a short last row), and rows past
// 4 GiB against a plain formatter written here, read from the held bytes
// near that offset only.
#include <QProcess>
#include <QtTest>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "incoming/text/hex_rows.h"
#include "tests/incoming/text/raw_bytes_fixtures.h"

namespace hex = tervane::incoming::hex;
using tervane::incoming::testing::GeneratedBytes;
using tervane::incoming::testing::StringBytes;

namespace {

// What hexdump says of `bytes`, without its closing line (the total).
std::string hexdumpOf(const std::string &bytes) {
  QProcess process;
  process.start(QStringLiteral("hexdump"), {QStringLiteral("-v"), QStringLiteral("-C")});
  if (!process.waitForStarted())
    qFatal("hexdump does not start (bsdextrautils)");
  process.write(bytes.data(), static_cast<qint64>(bytes.size()));
  process.closeWriteChannel();
  process.waitForFinished();
  std::string out = process.readAllStandardOutput().toStdString();
  if (out.empty())
    return out;
  out.pop_back(); // the total's line end, then the total
  return out.substr(0, out.rfind('\n') + 1);
}

// One row written out the plain way, for any offset width.
std::string referenceRow(std::int64_t offset, const std::string &bytes, int digits) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*llx  ", digits, static_cast<unsigned long long>(offset));
  std::string row = buffer;
  for (int i = 0; i < 16; ++i) {
    if (i < static_cast<int>(bytes.size())) {
      std::snprintf(buffer, sizeof buffer, "%02x ",
                    static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]));
      row += buffer;
    } else {
      row += "   ";
    }
    if (i == 7)
      row += ' ';
  }
  row += " |";
  for (const char c : bytes)
    row += (c >= 0x20 && c < 0x7f) ? c : '.';
  return row + "|\n";
}

} // namespace

class HexRowsTest : public QObject {
  Q_OBJECT

private slots:
  void sameAsHexdump_data();
  void sameAsHexdump();
  void rowsPastFourGiB();
  void offsetWidth();
};

void HexRowsTest::sameAsHexdump_data() {
  QTest::addColumn<QByteArray>("bytes");
  std::string every;
  for (int b = 255; b >= 0; --b)
    every += static_cast<char>(b);
  std::mt19937 random(20);
  std::string noise(1000, '\0');
  for (char &c : noise)
    c = static_cast<char>(random());
  QTest::newRow("every value") << QByteArray::fromStdString(every);
  QTest::newRow("random") << QByteArray::fromStdString(noise);
  for (const int size : {1, 7, 8, 9, 15, 16, 17, 31, 33})
    QTest::newRow(qPrintable(QStringLiteral("%1 bytes").arg(size)))
        << QByteArray::fromStdString(noise.substr(0, static_cast<std::size_t>(size)));
}

void HexRowsTest::sameAsHexdump() {
  QFETCH(QByteArray, bytes);
  const StringBytes source(bytes.toStdString());
  QCOMPARE(QString::fromStdString(hex::dumpRows(source, 0, hex::rowCount(source.rawSize()))),
           QString::fromStdString(hexdumpOf(source.bytes)));
  // A stretch from the middle, and rows asked for past the end: only those held.
  if (source.rawSize() > 40) {
    const std::string all = hexdumpOf(source.bytes);
    const std::size_t line = all.find('\n') + 1;
    QCOMPARE(QString::fromStdString(hex::dumpRows(source, 1, 2)),
             QString::fromStdString(all.substr(line, 2 * line)));
  }
  QCOMPARE(hex::dumpRows(source, hex::rowCount(source.rawSize()), 5), std::string());
}

void HexRowsTest::rowsPastFourGiB() {
  // Five rows and a short one around 4 GiB, in a history just past it.
  const std::int64_t size = (std::int64_t{1} << 32) + 16 * 3 + 5;
  const GeneratedBytes source(size);
  const std::int64_t first = hex::rowCount(size) - 6;
  std::string expected;
  for (std::int64_t row = first; row < first + 6; ++row) {
    std::string bytes;
    for (std::int64_t at = row * 16; at < std::min(size, row * 16 + 16); ++at)
      bytes += GeneratedBytes::at(at);
    expected += referenceRow(row * 16, bytes, 9);
  }
  source.resetCounts();
  QCOMPARE(QString::fromStdString(hex::dumpRows(source, first, 10)),
           QString::fromStdString(expected));
  // One read of just those rows.
  QCOMPARE(source.reads, 1);
  QCOMPARE(source.bytesRead, size - first * 16);
}

void HexRowsTest::offsetWidth() {
  const std::pair<std::int64_t, int> cases[] = {
      {0, 8},
      {2'200'000'000, 8},
      {std::int64_t{1} << 32, 8},       // the last row stands at ffff fff0
      {(std::int64_t{1} << 32) + 1, 9}, // one at 1 0000 0000
      {(std::int64_t{1} << 40) + 1, 11},
  };
  for (const auto &[size, digits] : cases)
    QCOMPARE(hex::offsetDigits(size), digits);
}

QTEST_GUILESS_MAIN(HexRowsTest)
#include "hex_rows_test.moc"
