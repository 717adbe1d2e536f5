// The creation gate with coroutines that hold it across a suspension: the
// next caller waits without blocking the strand and goes in when the holder
// leaves, also when the holder leaves by an error.

#include "monitoring/creation_gate.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace zx4 {
namespace {

namespace asio = boost::asio;

class CreationGateTest : public testing::Test {
 protected:
  // Enters, then holds the gate until `hold` is cancelled; ends by an error
  // when `fail` is set.
  asio::awaitable<void> holder(std::string name, bool fail) {
    co_await gate.enter();
    const CreationGate::Leave leave(gate);
    events.push_back(name + " in");
    boost::system::error_code cancelled;
    co_await hold.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    events.push_back(name + " out");
    if (fail) throw std::runtime_error("failed inside the gate");
  }

  asio::awaitable<void> visitor(std::string name) {
    co_await gate.enter();
    const CreationGate::Leave leave(gate);
    events.push_back(name + " in");
  }

  asio::io_context control;
  asio::steady_timer hold{control, asio::steady_timer::time_point::max()};
  CreationGate gate;
  std::vector<std::string> events;
};

TEST_F(CreationGateTest, TheNextCallerWaitsUntilTheHolderLeavesEvenByAnError) {
  for (const bool fail : {false, true}) {
    events.clear();
    asio::co_spawn(control, holder("holder", fail), [](std::exception_ptr) {});
    asio::co_spawn(control, visitor("first"), asio::detached);
    asio::co_spawn(control, visitor("second"), asio::detached);
    control.restart();
    control.poll();
    EXPECT_EQ(events, std::vector<std::string>{"holder in"});
    EXPECT_TRUE(gate.busy());

    hold.cancel();
    control.restart();
    control.poll();
    EXPECT_EQ(events, (std::vector<std::string>{"holder in", "holder out", "first in", "second in"})) << fail;
    EXPECT_FALSE(gate.busy());
  }
}

}  // namespace
}  // namespace zx4
