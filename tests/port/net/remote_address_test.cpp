/*
 * Runs tables of mapping strings through isRemoteMapping and parseRemoteAddress, first those that
 * must parse and then those that must not. The first call only tells a network mapping from a
 * device path; the second checks host and port and returns either the parts or an error. The cases
 * share no state, so a row can be added on its own.
 */
#include "port/net/remote_address.h"

#include <gtest/gtest.h>

namespace tervane::port {
namespace {

using Kind = RemoteAddress::Kind;

TEST(RemoteAddress, ParsesTheTwoSchemesWithANameAnIpv4OrABracketedIpv6Host) {
  struct Case {
    const char *text;
    Kind kind;
    const char *host;
    std::uint16_t port;
  };
  // Ports 1 and 65535 are the two ends of the accepted range; 0 and 65536 are refused in the next
  // test.
  const Case cases[] = {
      {"rfc2217://board.lab:4001", Kind::Rfc2217, "board.lab", 4001},
      {"rfc2217://192.168.1.20:2000", Kind::Rfc2217, "192.168.1.20", 2000},
      {"tcp://[::1]:65535", Kind::RawTcp, "::1", 65535},
      {"tcp://[fe80::1:2]:1", Kind::RawTcp, "fe80::1:2", 1},
      {"tcp://[1:2:3:4:5:6:7:8]:2", Kind::RawTcp, "1:2:3:4:5:6:7:8", 2},
      {"tcp://[::ffff:192.0.2.1]:3", Kind::RawTcp, "::ffff:192.0.2.1", 3},
      {"tcp://localhost:23", Kind::RawTcp, "localhost", 23},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(isRemoteMapping(c.text));
    const Result<RemoteAddress> a = parseRemoteAddress(c.text);
    // ASSERT leaves the whole test here, because value() below needs a successful result; later
    // rows then do not run.
    ASSERT_TRUE(a.ok()) << a.error().description;
    EXPECT_EQ(a.value().kind, c.kind);
    EXPECT_EQ(a.value().host, c.host);
    EXPECT_EQ(a.value().port, c.port);
    EXPECT_EQ(a.value().text, c.text);
  }
}

TEST(RemoteAddress, RefusesWhatIsNotHostAndPortAndLeavesDevicePathsAlone) {
  // The scheme counts only at the very start and in lower case.
  for (const char *path : {"/dev/ttyUSB0", "/tmp/rfc2217://x:1", "RFC2217://x:1", "ssh://x:1"})
    EXPECT_FALSE(isRemoteMapping(path)) << path;
  // An IPv6 host needs its brackets, since in "::1:4001" nothing marks where the address ends and
  // the port begins.
  const char *bad[] = {
      "rfc2217://",
      "rfc2217://host",
      "rfc2217://host:",
      "rfc2217://:4001",
      "rfc2217://host:0",
      "rfc2217://host:65536",
      "rfc2217://host:4x",
      "tcp://::1:4001",
      "tcp://[::1:4001",
      "tcp://[::1]4001",
      "tcp://[]:1",
      "tcp://[host]:1",
      "tcp://user@host:1",
      "tcp://host:1/path",
      "tcp://ho st:1",
      "tcp://host:123456",
      "tcp://-s:1",
      "tcp://.x:1",
      // Brackets hold an IPv6 address and nothing else, which would go to
      // the lookup as a name.
      "tcp://[1:2:3:4:5:6:7:8:9]:1",
      "tcp://[1::2::3]:1",
      "tcp://[12345::1]:1",
      "tcp://[192.0.2.1]:1",
      "tcp://[::1.2.3]:1",
      "tcp://[fe80::1%eth0]:1",
      "tcp://[:]:1",
  };
  for (const char *text : bad) {
    SCOPED_TRACE(text);
    const Result<RemoteAddress> a = parseRemoteAddress(text);
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().number, EINVAL);
    // The description has to quote the whole mapping, wherever in the message it stands.
    EXPECT_NE(a.error().description.find(text), std::string::npos);
  }
}

} // namespace
} // namespace tervane::port
