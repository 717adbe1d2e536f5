// The live state over "/ws/levels" and the refusals once the shutdown began,
// with the real lifecycle, engine, hub and routes in the test process.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>

#include "api/live/state_hub.hpp"
#include "api/live/state_messages.hpp"
#include "lifecycle/live_server_fixture.hpp"
#include "server/support/http_test_client.hpp"

namespace zx4::test {
namespace {

using namespace std::chrono_literals;

// Reads until `wanted` levels messages have arrived (or none comes for ten
// seconds) and answers how many did: waits for events, not for time.
int readLevels(WebSocketTestClient& client, int wanted) {
  int levels = 0;
  while (levels < wanted) {
    const auto message = client.read(10'000ms);
    if (!message) break;
    levels += parsed(message).value("type", "") == "levels" ? 1 : 0;
  }
  return levels;
}

class LiveServerTest : public LiveServerFixture {
 protected:
  void SetUp() override {
    writeGlobalSettings(home(), /*autoArmOnBoot=*/false);
    ASSERT_TRUE(start());
  }
};

TEST_F(LiveServerTest, LevelsChannelSendsTheFullStateThenLevelsLogsAndBroadcasts) {
  WebSocketTestClient client("127.0.0.1", port_);
  ASSERT_TRUE(client.open("/ws/levels"));
  const auto first = parsed(client.read());
  EXPECT_EQ(first.value("type", ""), "state");
  EXPECT_TRUE(first.contains("running") && first.contains("bootArm") && first.contains("sync")) << first.dump();

  // About 30 a second: ten levels messages span at least nine intervals of
  // the sender's timer, however fast the machine; a slow one only adds time.
  const auto first10 = std::chrono::steady_clock::now();
  EXPECT_EQ(readLevels(client, 10), 10);
  EXPECT_GE(std::chrono::steady_clock::now() - first10, 9 * 25ms);

  // The channel is read while the write is under way: a client that stops
  // reading for as long as a loaded machine takes to answer the write lets
  // its send queue fill and is dropped.
  auto written = std::async(std::launch::async, [this] {
    HTTPTestClient http("127.0.0.1", port_);
    return http.request("PUT", "/api/settings/auto-arm", R"({"autoArmOnBoot":true})").status;
  });
  bool broadcast = false;
  bool logBatch = false;
  while (!(broadcast && logBatch)) {
    const auto read = client.read(10'000ms);
    if (!read) break;
    const auto message = parsed(read);
    if (message.value("type", "") == "state" && message.value("autoArmOnBoot", false)) broadcast = true;
    if (message.value("type", "") != "logs") continue;
    for (const auto& entry : message["entries"]) {
      if (entry.value("msg", "") == "Auto-arm at boot updated via API") logBatch = true;
    }
  }
  EXPECT_EQ(written.get(), 200);
  EXPECT_TRUE(broadcast);
  EXPECT_TRUE(logBatch);
}

TEST_F(LiveServerTest, AClientThatNeverReadsIsDroppedWithoutDelayingTheOthers) {
  WebSocketTestClient stalled("127.0.0.1", port_);
  ASSERT_TRUE(stalled.open("/ws/levels"));
  stalled.stopReading();
  WebSocketTestClient healthy("127.0.0.1", port_);
  ASSERT_TRUE(healthy.open("/ws/levels"));
  ASSERT_TRUE(healthy.read());  // its full state

  // Large broadcasts fill the stalled client's socket, then its queue. The
  // healthy client reads each one before the next is sent, so however slowly
  // the machine runs, only the stalled client's queue grows.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::size_t clients = 2;
  const auto padding = JSONSerializer::serializeStateChange({{"padding", std::string(12'000, 'x')}});
  const auto readPadding = [&healthy] {
    while (const auto message = healthy.read(10'000ms)) {
      if (message->find("\"padding\"") != std::string::npos) return true;
    }
    return false;
  };
  while (clients > 1 && std::chrono::steady_clock::now() < deadline) {
    run([this, padding]() -> asio::awaitable<void> {
      lifecycle_->services().stateHub->broadcast(padding);
      co_return;
    });
    ASSERT_TRUE(readPadding());
    clients = onStrand([this] { return lifecycle_->services().stateHub->clientCount(); });
  }
  EXPECT_EQ(clients, 1u);

  // Levels keep flowing to the healthy client; one held back by the stalled
  // client would get none.
  EXPECT_EQ(readLevels(healthy, 10), 10);
}

TEST_F(LiveServerTest, MutatingRequestsAreRefusedOnceTheShutdownBegan) {
  EXPECT_EQ(run([this]() -> asio::awaitable<int> { co_return co_await lifecycle_->shutdown(ShutdownReason::quit); }),
            0);
  HTTPTestClient http("127.0.0.1", port_);
  EXPECT_EQ(http.request("PUT", "/api/settings/auto-arm", R"({"autoArmOnBoot":true})").status, 503);
  EXPECT_EQ(http.request("GET", "/api/settings/auto-arm").status, 200);
}

}  // namespace
}  // namespace zx4::test
