#include "port/net/socket_transport.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

namespace tervane::port {
namespace {

// The connection to a server that takes everything as fast as it comes: one
// flush passes on no more than the write budget, as a device's does, so a
// long text to a network port does not hold the event loop either; and once
// the connection is shut, a flush is an error, not SIGPIPE.
TEST(SocketTransport, OneFlushPassesOnAtMostTheWriteBudgetAndAShutConnectionIsAnError) {
  int ends[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends), 0);
  UniqueFd server(ends[1]);
  SocketTransport transport{UniqueFd(ends[0])};
  ASSERT_EQ(::fcntl(server.get(), F_SETFL, 0), 0); // the server's reads block
  std::atomic<std::size_t> got{0};
  std::thread drain([&] {
    char buf[65536];
    for (ssize_t n; (n = ::read(server.get(), buf, sizeof buf)) > 0;)
      got += static_cast<std::size_t>(n);
  });

  transport.queue(std::string(std::size_t{32} << 20, 'x'));
  ASSERT_EQ(transport.flush(), 0);
  // What that one flush wrote is all the server gets.
  ASSERT_EQ(::shutdown(transport.fd(), SHUT_WR), 0);
  drain.join();
  EXPECT_GT(got.load(), 0u);
  EXPECT_LE(got.load(), kWriteBudget);
  EXPECT_TRUE(transport.pendingOutput());

  EXPECT_EQ(transport.flush(), EPIPE);
  EXPECT_TRUE(transport.gone());
  EXPECT_EQ(transport.lost("ctx").number, EPIPE);
}

} // namespace
} // namespace tervane::port
