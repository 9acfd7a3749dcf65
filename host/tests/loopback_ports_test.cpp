// The ports the HTTP tests count on being closed: connections to them are refused, and no other
// socket is given them while the test runs (a port found free and let go could be anybody's by then).
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>

#include "http_test_server.hpp"

namespace {

using halvard::testing::ClosedPort;
using halvard::testing::LoopbackServer;

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// errno of a socket's bind to the port, or 0 when another socket got it.
int bind_error(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in addr = loopback(port);
  const int error = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

int connect_error(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in addr = loopback(port);
  const int error = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

TEST(LoopbackPorts, AClosedPortRefusesAndStaysTheTestsOwn) {
  struct Case {
    const char* what;
    std::function<std::shared_ptr<void>(int& port)> hold;
  };
  const Case cases[] = {
      {"a closed port",
       [](int& port) {
         auto closed = std::make_shared<ClosedPort>();
         port = closed->port();
         return closed;
       }},
      {"a server that stopped accepting",
       [](int& port) {
         auto server = std::make_shared<LoopbackServer>([](const auto&, int, auto&) {});
         server->stop_accepting();
         port = server->port();
         return server;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int port = 0;
    const auto held = c.hold(port);
    EXPECT_EQ(connect_error(port), ECONNREFUSED);
    EXPECT_EQ(bind_error(port), EADDRINUSE);
  }
}

}  // namespace
