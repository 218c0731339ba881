/*
 * Adds bytes to a ReceiveBuffer and checks what it counts and hands back. Both go by whole UTF-8
 * characters: the bytes of an unfinished one are held until a later add completes it or finish()
 * turns each into a character of its own. take(n) removes up to n characters, and take(0) all that
 * are whole.
 */
#include "port/receive_buffer.h"

#include <gtest/gtest.h>

namespace tervane::port {
namespace {

TEST(ReceiveBuffer, CountsAndTakesWholeCharacters) {
  ReceiveBuffer buffer(1024);
  buffer.add("a\xC3\xA9\xE2\x82", false); // a, é, and most of €
  EXPECT_EQ(buffer.characters(), 2u);
  // The literal is split because b is a hex digit and would be read as part of the escape.
  buffer.add("\xAC"
             "b",
             false);
  EXPECT_EQ(buffer.characters(), 4u);

  EXPECT_EQ(buffer.take(2), "a\xC3\xA9");
  EXPECT_EQ(buffer.characters(), 2u);
  EXPECT_EQ(buffer.take(0), "\xE2\x82\xAC"
                            "b");
  EXPECT_EQ(buffer.characters(), 0u);
  EXPECT_EQ(buffer.take(0), "");
}

TEST(ReceiveBuffer, DropsZeroBytesOnlyWhenAsked) {
  ReceiveBuffer buffer(1024);
  buffer.add(std::string("\0a\0\0b\0", 6), true);
  EXPECT_EQ(buffer.take(0), "ab");
  buffer.add(std::string("\0a", 2), false);
  EXPECT_EQ(buffer.characters(), 2u);
  EXPECT_EQ(buffer.take(0), std::string("\0a", 2));
}

TEST(ReceiveBuffer, KeepsEverythingPastItsCapacityAndSaysItIsFull) {
  ReceiveBuffer buffer(4);
  buffer.add("abc", false);
  EXPECT_FALSE(buffer.full());
  buffer.add("defgh", false);
  EXPECT_TRUE(buffer.full());
  // Five of the eight characters go, and the three left are below the capacity of 4.
  EXPECT_EQ(buffer.take(5), "abcde");
  EXPECT_FALSE(buffer.full());
  EXPECT_EQ(buffer.take(0), "fgh");
}

TEST(ReceiveBuffer, FinishKeepsTheBytesOfACharacterCutOffByTheEndOfTheLine) {
  ReceiveBuffer buffer(1024);
  buffer.add("x\xE2\x82", false);
  EXPECT_EQ(buffer.characters(), 1u);
  buffer.finish();
  EXPECT_EQ(buffer.characters(), 3u) << "each byte kept is a character";
  // Each byte becomes U+DC00 plus its value, so E2 is U+DCE2, written ED B3 A2.
  EXPECT_EQ(buffer.take(0), "x\xED\xB3\xA2\xED\xB2\x82"); // the escapes of E2 and 82
}

} // namespace
} // namespace tervane::port
