/*
 * Runs a StateHub on a live control thread and checks which frames its clients get and in what
 * order. The fixture's helpers start each hub call as a coroutine on the control executor and
 * block the test thread until it ends, so a test can read the frames straight afterwards.
 * Registration asks the fixture's callback for the full state, which a test can interrupt through
 * a hook to broadcast at that very moment. Two client doubles record the outcome: one keeps copies
 * of the text, the other keeps the shared buffers themselves.
 */
#include "api/live/state_hub.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <mutex>

#include "api/buses/bus_messages.hpp"
#include "api/engine/engine_messages.hpp"
#include "api/hw_labels/hw_label_messages.hpp"
#include "api/live/state_messages.hpp"
#include "api/locations/location_messages.hpp"
#include "api/pan_law/pan_law_messages.hpp"
#include "api/serializers/bus_serializer.hpp"
#include "api/serializers/track_serializer.hpp"
#include "api/track_views/track_view_messages.hpp"
#include "api/tracks/track_messages.hpp"
#include "devices/log_capture.hpp"

namespace zx4 {
namespace {

// A connection that keeps every frame it accepts, or refuses them all.
class RecordingClient : public StateClient {
 public:
  explicit RecordingClient(bool refuses = false) : refuses_(refuses) {}

  bool sendText(std::shared_ptr<const std::string> message) override {
    // sendText runs on the control thread while frames() is called from the test thread, so both
    // take the lock.
    std::lock_guard lock(lock_);
    if (refuses_) return false;
    frames_.push_back(*message);
    return true;
  }

  std::vector<std::string> frames() const {
    std::lock_guard lock(lock_);
    return frames_;
  }

 private:
  mutable std::mutex lock_;
  bool refuses_;
  std::vector<std::string> frames_;
};

// Keeps the buffers it is handed, to compare them between clients.
class BufferKeepingClient : public StateClient {
 public:
  bool sendText(std::shared_ptr<const std::string> message) override {
    std::lock_guard lock(lock_);
    // Stores the pointer rather than the text, so that buffer identity can be compared between
    // clients.
    buffers_.push_back(std::move(message));
    return true;
  }

  std::vector<std::shared_ptr<const std::string>> buffers() const {
    std::lock_guard lock(lock_);
    return buffers_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<const std::string>> buffers_;
};

class StateHubTest : public testing::Test {
 protected:
  // The thread must run before the first run() call, which would otherwise wait for a coroutine
  // that nobody executes.
  StateHubTest() { runtime_.startControlThread(); }
  ~StateHubTest() override { runtime_.stop(); }

  template <typename T>
  T run(asio::awaitable<T> task) {
    // get() blocks the calling thread and rethrows what the coroutine threw. Calling this from the
    // control thread would make it wait for itself.
    return asio::co_spawn(runtime_.control(), std::move(task), asio::use_future).get();
  }

  std::optional<UUID> connect(const std::shared_ptr<RecordingClient>& client) {
    return run(hub_->registerClient(client));
  }

  void broadcast(std::string message) {
    // The lambda is invoked at once and its captures live in the temporary closure, not in the
    // coroutine frame. That works because run() blocks inside the same full expression, so the
    // closure and message outlive the coroutine.
    run([this, &message]() -> asio::awaitable<void> {
      hub_->broadcast(std::move(message));
      co_return;
    }());
  }

  std::size_t clientCount() {
    return run([this]() -> asio::awaitable<std::size_t> { co_return hub_->clientCount(); }());
  }

  // Declared before hub_, which is constructed with it, and so destroyed after it.
  Runtime runtime_;
  // Empty by default. When set, it is awaited before the full state text is returned, which opens
  // a window in the middle of a registration.
  std::function<asio::awaitable<void>()> duringFullState_;
  std::shared_ptr<StateHub> hub_ = std::make_shared<StateHub>(runtime_, [this]() -> asio::awaitable<std::string> {
    if (duringFullState_) co_await duringFullState_();
    co_return R"({"type":"state","full":true})";
  });
};

TEST_F(StateHubTest, EachClientReceivesItsFullStateFirst) {
  test::LogCapture logs;
  auto first = std::make_shared<RecordingClient>();
  auto second = std::make_shared<RecordingClient>();
  const auto firstId = connect(first);
  const auto secondId = connect(second);
  ASSERT_TRUE(firstId && secondId);
  EXPECT_NE(*firstId, *secondId);
  EXPECT_EQ(first->frames(), std::vector<std::string>{R"({"type":"state","full":true})"});
  EXPECT_EQ(logs.count("StateHub client registered"), 2);
  // The last log entry's last metadata pair carries the number of clients after the second
  // registration, as text.
  EXPECT_EQ(logs.entries().back().metadata.back(), (std::pair<std::string, std::string>{"totalClients", "2"}));
}

TEST_F(StateHubTest, BroadcastWhileTheFullStateIsBuiltFollowsIt) {
  auto early = std::make_shared<RecordingClient>();
  // Connects before the hook is set, so this registration causes no broadcast of its own.
  connect(early);
  duringFullState_ = [this]() -> asio::awaitable<void> { 
    // Calls the hub directly because this already runs inside a coroutine started by run(); the
    // fixture's broadcast() would block on the thread it needs.
    hub_->broadcast(panLawStateMessage(PanLaw::linear));
    co_return;
  };
  auto late = std::make_shared<RecordingClient>();
  connect(late);
  const std::string panLaw = R"({"type":"state","panLaw":"linear"})";
  // The pan law was broadcast before the late client's full state was ready, yet it must arrive
  // second. Sent first, it would be overwritten by the full state; dropped, the client could miss
  // the change.
  EXPECT_EQ(late->frames(), (std::vector<std::string>{R"({"type":"state","full":true})", panLaw}));
  EXPECT_EQ(early->frames().back(), panLaw);
}

TEST_F(StateHubTest, ClientThatRefusesIsDroppedAndOthersStillReceive) {
  auto healthy = std::make_shared<RecordingClient>();
  auto other = std::make_shared<RecordingClient>();
  connect(healthy);
  connect(other);
  auto failing = std::make_shared<RecordingClient>(/*refuses=*/true);
  EXPECT_FALSE(connect(failing));  // its full state could not be queued
  // The refused client is not counted, so the two earlier ones remain.
  EXPECT_EQ(clientCount(), 2u);
  broadcast(savingStateMessage(true));
  EXPECT_EQ(healthy->frames().back(), R"({"type":"state","saving":true})");
  EXPECT_EQ(other->frames().back(), R"({"type":"state","saving":true})");
}

TEST_F(StateHubTest, TheFamiliesMessagesWrapTheirWriters) {
  auto client = std::make_shared<RecordingClient>();
  connect(client);
  broadcast(panLawStateMessage(PanLaw::constantPower45));
  broadcast(locationConventionStateMessage(LocationConvention("{location}\"\\{sublocation}")));
  Bus bus;
  bus.name = "Monitor";
  run(BusStateBroadcaster(hub_).broadcastBuses({bus}, {}));
  broadcast(trackViewsStateMessage({}));
  Track track;
  broadcast(trackCreatedStateMessage(track));
  run(HWLabelStateBroadcaster(hub_).broadcastHWLabels({}, {}));
  const auto frames = client->frames();
  // Index 0 is the full state from connect(), followed by one frame for each of the six
  // broadcasts.
  ASSERT_EQ(frames.size(), 7u);
  EXPECT_EQ(frames[1], R"({"type":"state","panLaw":"constantPower45"})");
  // The convention's quote and backslash must be escaped when the text is wrapped into the
  // message.
  EXPECT_EQ(frames[2], R"({"type":"state","locationConvention":"{location}\"\\{sublocation}"})");
  // The nested object is taken from the bus writer itself, so this checks the wrapping and the
  // count and leaves the bus members to other tests.
  EXPECT_EQ(frames[3], R"({"type":"state","buses":{"buses":[)" + JSONSerializer::serializeBus(bus) +
                           R"(],"count":1}})");
  EXPECT_EQ(frames[4], R"({"type":"state","views":[]})");
  EXPECT_EQ(frames[5], R"({"type":"state","event":"track_created","track":)" + JSONSerializer::serializeTrack(track) +
                           "}");
  EXPECT_EQ(frames[6], R"({"type":"state","hwLabels":{"inputs":[],"outputs":[]}})");
}

TEST_F(StateHubTest, WithoutClientsBroadcastsSendNothingAndUnknownIdsAreHarmless) {
  test::LogCapture logs;
  run(BusStateBroadcaster(hub_).broadcastBuses({}, {}));
  broadcast(machineStateMessage({}));
  run([this]() -> asio::awaitable<void> {
    hub_->unregisterClient(UUID::random());
    co_return;
  }());
  EXPECT_EQ(clientCount(), 0u);
  // The call is logged even though the random id was never registered, and the client count stays
  // at zero.
  EXPECT_EQ(logs.count("StateHub client unregistered"), 1);
}

// Many clients cost one message, not one copy each.
TEST_F(StateHubTest, ABroadcastHandsEveryClientTheSameBuffer) {
  std::vector<std::shared_ptr<BufferKeepingClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_shared<BufferKeepingClient>());
    // Registers directly, since connect() accepts only RecordingClient.
    ASSERT_TRUE(run(hub_->registerClient(clients.back())));
  }
  broadcast(panLawStateMessage(PanLaw::linear));
  const auto first = clients[0]->buffers();
  // One buffer for the full state and one for the broadcast. The assertion also guards the access
  // to index 1 below.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(*first[1], R"({"type":"state","panLaw":"linear"})");
  for (const auto& client : clients) {
    ASSERT_EQ(client->buffers().size(), 2u);
    // Compares addresses, not text. The clients still hold their buffers, so an equal address
    // means the same object and not a reused allocation.
    EXPECT_EQ(client->buffers()[1].get(), first[1].get());
  }
}

}  // namespace
}  // namespace zx4
