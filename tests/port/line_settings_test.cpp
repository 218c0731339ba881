/*
 * Checks the settings text in both directions: parseLineSettings turns it into a LineSettings or
 * an EINVAL error, and formatLineSettings writes the normalized form. Accepted texts go through
 * both functions in turn, while refused ones are matched on a fragment that names the field at
 * fault.
 */
#include "port/line_settings.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tervane::port {
namespace {

TEST(LineSettings, DefaultReadsAsTheUsualSettingsText) {
  EXPECT_EQ(formatLineSettings(LineSettings{}), "9600,N,8,1");
}

// normalized differs from text where the input has a lower-case parity letter or leading zeros:
// "009600,n,8,2" comes back as "9600,N,8,2".
struct WellFormed {
  const char *text;
  LineSettings settings;
  const char *normalized;
};

TEST(LineSettings, ParsesWellFormedTextAndFormatsItBackNormalized) {
  const WellFormed cases[] = {
      {"9600,N,8,1", {9600, Parity::None, 8, StopBits::One}, "9600,N,8,1"},
      {"115200,E,7,1.5", {115200, Parity::Even, 7, StopBits::OneAndHalf}, "115200,E,7,1.5"},
      {"256000,O,6,2", {256000, Parity::Odd, 6, StopBits::Two}, "256000,O,6,2"},
      {"110,M,5,1.5", {110, Parity::Mark, 5, StopBits::OneAndHalf}, "110,M,5,1.5"},
      {"56000,S,4,1", {56000, Parity::Space, 4, StopBits::One}, "56000,S,4,1"},
      {"14400,e,8,1", {14400, Parity::Even, 8, StopBits::One}, "14400,E,8,1"},
      {"009600,n,8,2", {9600, Parity::None, 8, StopBits::Two}, "9600,N,8,2"},
      // Any positive rate is well formed; the driver decides at open.
      {"1,N,8,1", {1, Parity::None, 8, StopBits::One}, "1,N,8,1"},
      {"4000000000,N,8,1", {4000000000u, Parity::None, 8, StopBits::One}, "4000000000,N,8,1"},
  };
  for (const WellFormed &c : cases) {
    SCOPED_TRACE(c.text);
    Result<LineSettings> parsed = parseLineSettings(c.text);
    // Ends the test on a failed parse, before value() is read from a result that holds an error.
    ASSERT_TRUE(parsed.ok()) << parsed.error().description;
    EXPECT_EQ(parsed.value(), c.settings);
    EXPECT_EQ(formatLineSettings(parsed.value()), c.normalized);
  }
}

struct Malformed {
  const char *text;
  const char *mentions; // part of the description
};

TEST(LineSettings, RefusesMalformedTextSayingWhatIsWrong) {
  // "9600;N;8;1" has no comma and so counts as one field, while a trailing comma adds an empty
  // fifth. 4294967296 is 2^32, which would wrap to 0 in 32 bits. Data bits stop at 4 and 8, so 3
  // and 9 are the nearest refused values. "8.0" and "1.0" are refused although their values are in
  // range, because the spelling counts.
  const Malformed cases[] = {
      {"", "four fields"},
      {"9600,N,8", "four fields"},
      {"9600,N,8,1,", "four fields"},
      {"9600;N;8;1", "four fields"},
      {"0,N,8,1", "baud"},
      {"-9600,N,8,1", "baud"},
      {"+9600,N,8,1", "baud"},
      {" 9600,N,8,1", "baud"},
      {"96OO,N,8,1", "baud"},
      {"4294967296,N,8,1", "baud"},
      {",N,8,1", "baud"},
      {"9600,X,8,1", "parity"},
      {"9600,None,8,1", "parity"},
      {"9600,,8,1", "parity"},
      {"9600,N,3,1", "data bits"},
      {"9600,N,9,1", "data bits"},
      {"9600,N,8.0,1", "data bits"},
      {"9600,N,8,0", "stop bits"},
      {"9600,N,8,1.0", "stop bits"},
      {"9600,N,8,3", "stop bits"},
      {"9600,N,8,1 ", "stop bits"},
  };
  for (const Malformed &c : cases) {
    SCOPED_TRACE(c.text);
    Result<LineSettings> parsed = parseLineSettings(c.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().number, EINVAL);
    // Only the fragment has to appear, so the rest of the wording may change without touching this
    // table.
    EXPECT_NE(parsed.error().description.find(c.mentions), std::string::npos)
        << parsed.error().description;
  }
}

} // namespace
} // namespace tervane::port
