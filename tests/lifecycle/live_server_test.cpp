// The live state over "/ws/levels" and the ordered shutdown, with the real
// lifecycle, engine, hub and routes in the test process.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/live/state_hub.hpp"
#include "api/live/state_messages.hpp"
#include "lifecycle/live_server_fixture.hpp"
#include "server/support/http_test_client.hpp"

namespace zx4::test {
namespace {

using namespace std::chrono_literals;

nlohmann::json parsed(const std::optional<std::string>& message) {
  return message ? nlohmann::json::parse(*message, nullptr, false) : nlohmann::json();
}

// The messages that arrive within `span`, read as they come.
std::vector<nlohmann::json> readFor(WebSocketTestClient& client, std::chrono::milliseconds span) {
  std::vector<nlohmann::json> messages;
  const auto deadline = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto message = client.read(200ms);
    if (message) messages.push_back(parsed(message));
  }
  return messages;
}

int countOfType(const std::vector<nlohmann::json>& messages, const std::string& type) {
  int count = 0;
  for (const auto& message : messages) count += message.value("type", "") == type ? 1 : 0;
  return count;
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

  const auto levels = readFor(client, 1000ms);
  const int perSecond = countOfType(levels, "levels");
  EXPECT_GE(perSecond, 20);
  EXPECT_LE(perSecond, 40);

  HttpTestClient http("127.0.0.1", port_);
  EXPECT_EQ(http.request("PUT", "/api/settings/auto-arm", R"({"autoArmOnBoot":true})").status, 200);
  bool broadcast = false;
  bool logBatch = false;
  for (const auto& message : readFor(client, 800ms)) {
    if (message.value("type", "") == "state" && message.value("autoArmOnBoot", false)) broadcast = true;
    if (message.value("type", "") != "logs") continue;
    for (const auto& entry : message["entries"]) {
      if (entry.value("msg", "") == "Auto-arm at boot updated via API") logBatch = true;
    }
  }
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

  // Large broadcasts fill the stalled client's socket, then its queue.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::size_t clients = 2;
  const auto padding = JSONSerializer::serializeStateChange({{"padding", std::string(12'000, 'x')}});
  while (clients > 1 && std::chrono::steady_clock::now() < deadline) {
    run([this, padding]() -> asio::awaitable<void> {
      lifecycle_->services().stateHub->broadcast(padding);
      co_return;
    });
    clients = onStrand([this] { return lifecycle_->services().stateHub->clientCount(); });
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(clients, 1u);

  // About 60 at 30 Hz; a client held back by the stalled one would get
  // none. The bound leaves room for a slow (sanitizer) build.
  const auto levels = countOfType(readFor(healthy, 2000ms), "levels");
  EXPECT_GE(levels, 20);
}

TEST_F(LiveServerTest, MutatingRequestsAreRefusedOnceTheShutdownBegan) {
  EXPECT_EQ(run([this]() -> asio::awaitable<int> { co_return co_await lifecycle_->shutdown(ShutdownReason::quit); }),
            0);
  HttpTestClient http("127.0.0.1", port_);
  EXPECT_EQ(http.request("PUT", "/api/settings/auto-arm", R"({"autoArmOnBoot":true})").status, 503);
  EXPECT_EQ(http.request("GET", "/api/settings/auto-arm").status, 200);
}

}  // namespace
}  // namespace zx4::test
