#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

#include "support/private_network.hpp"

namespace zx4::test {
namespace {

// The sanitizer passes run the cases of a suite in one process (a sanitizer
// process costs a large part of a second to start and to leave): each case
// must still find the network as it would alone in its own process.
class PrivateNetworkRenewer : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    if (!enterNewPrivateNetwork()) std::fprintf(stderr, "note: could not renew the private network namespace\n");
  }
};

}  // namespace

void renewPrivateNetworkForEachTest() {
  static std::once_flag once;
  std::call_once(once, [] { ::testing::UnitTest::GetInstance()->listeners().Append(new PrivateNetworkRenewer); });
}

}  // namespace zx4::test
