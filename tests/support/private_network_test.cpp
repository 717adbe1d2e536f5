// Cases that share a process (the sanitizer passes run a suite's cases in
// one) still each start in a network namespace of their own: a port one case
// leaves bound is free in the next.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/private_network.hpp"
#include "support/server_process.hpp"

namespace zx4 {
namespace {

constexpr unsigned short kLeftBoundPort = 8080;

// Enters the process's first private network, as the end-to-end suites do.
class FirstPrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override { entered = test::enterPrivateNetwork(); }
  static inline bool entered = false;
};

const auto* const firstPrivateNetwork = ::testing::AddGlobalTestEnvironment(new FirstPrivateNetwork);

// Binds the port on loopback and leaves the socket open for the rest of the
// process; false when the port is taken.
bool bindAndLeaveOpen(unsigned short port) {
  const int socketFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socketFd < 0) return false;
  sockaddr_in address = test::loopbackAddress(port);
  const bool bound = ::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(socketFd, 1) == 0;
  if (!bound) ::close(socketFd);
  return bound;
}

class PrivateNetworkPerCaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FirstPrivateNetwork::entered) GTEST_SKIP() << "no private network namespace on this system";
  }
};

TEST_F(PrivateNetworkPerCaseTest, AFirstCaseLeavesThePortBound) { EXPECT_TRUE(bindAndLeaveOpen(kLeftBoundPort)); }

TEST_F(PrivateNetworkPerCaseTest, ASecondCaseFindsThePortFree) { EXPECT_TRUE(bindAndLeaveOpen(kLeftBoundPort)); }

}  // namespace
}  // namespace zx4
