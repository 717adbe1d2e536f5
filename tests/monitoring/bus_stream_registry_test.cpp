// The stream registry and its distribution without sockets: connections are
// doubles that record what they are offered and how they are closed, the
// ring is written by hand as the render callback would, and every pass is
// run by the test with a clock it sets.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitoring/bus_stream_registry.hpp"
#include "render/ringbuffer_spmc.hpp"

namespace zx4 {
namespace {

class RecordingConnection final : public WebSocketConnection {
 public:
  boost::asio::awaitable<std::optional<WebSocketMessage>> receive() override { co_return std::nullopt; }
  void send(WebSocketMessage message) override {
    if (closed) throw WebSocketSendError::closed();
    frames.push_back(message.payload);
  }
  void close(std::uint16_t code, std::string reason) override {
    if (closed) return;
    closed = true;
    closeCode = code;
    closeReason = std::move(reason);
  }

  std::vector<std::shared_ptr<const std::string>> frames;
  bool closed = false;
  std::uint16_t closeCode = 0;
  std::string closeReason;
};

std::uint64_t timestampOf(const std::string& frame) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(frame[i]);
  return value;
}

class BusStreamRegistryTest : public testing::Test {
 protected:
  static constexpr std::uint32_t kChunk = BusStreamDistribution::kChunkSamples;

  // Runs a registry coroutine to its end (none of them waits on anything).
  template <typename T>
  T await(boost::asio::awaitable<T> task) {
    std::optional<T> result;
    boost::asio::co_spawn(control_, std::move(task), [&result](std::exception_ptr, T value) { result = value; });
    control_.restart();
    control_.run();
    return *result;
  }
  void open(const UUID& busId) {
    StreamRing ring(render::ringbuffer_create(96000), render::ringbuffer_destroy);
    boost::asio::co_spawn(control_, registry_.openStream(busId, ring), boost::asio::detached);
    control_.restart();
    control_.run();
  }
  bool retire(const UUID& busId, PCMStreamCloseCode code) { return await(registry_.retireStream(busId, code)); }
  std::shared_ptr<RecordingConnection> listener(const UUID& busId, std::optional<std::uint64_t>* id = nullptr) {
    auto connection = std::make_shared<RecordingConnection>();
    const auto attached = registry_.attach(busId, connection, PCMStreamCloseCode::streamClosed);
    if (id != nullptr) *id = attached;
    return connection;
  }
  // The render callback's side: `count` samples of `value`.
  void render(const UUID& busId, std::uint32_t count, float value = 0.5f) {
    const std::vector<float> samples(count, value);
    render::ringbuffer_write(registry_.streamRing(busId).get(), samples.data(), count);
  }
  BusStreamDistribution::PassReport pass() { return registry_.distribution().runPass(); }

  boost::asio::io_context control_;
  boost::asio::io_context distribution_;  // never run: the test runs the passes
  // A microsecond passes between any two readings.
  std::uint64_t now_ = 1'700'000'000'000'000ULL;
  BusStreamRegistry registry_{control_.get_executor(), distribution_, [this] { return now_++; }};
  UUID bus = UUID::random();
  UUID other = UUID::random();
};

TEST_F(BusStreamRegistryTest, EachChunkIsEncodedOnceAndSharedByEveryClient) {
  open(bus);
  render(bus, 100);  // before the first listener: a new stream starts from the present anyway
  const auto first = listener(bus);
  const auto second = listener(bus);
  render(bus, 2 * kChunk + 100);
  EXPECT_EQ(pass().frames, 2u);
  ASSERT_EQ(first->frames.size(), 2u);
  ASSERT_EQ(second->frames.size(), 2u);
  EXPECT_EQ(first->frames[0], second->frames[0]);  // the same buffer, not a copy
  EXPECT_EQ(first->frames[0]->size(), 4104u);
  EXPECT_EQ(timestampOf(*first->frames[0]), 1'700'000'000'000'000ULL);  // read for each chunk
  EXPECT_EQ(timestampOf(*first->frames[1]), 1'700'000'000'000'001ULL);
  EXPECT_EQ(registry_.clientCount(bus), 2u);
  EXPECT_EQ(registry_.totalClientCount(), 2u);
}

TEST_F(BusStreamRegistryTest, PassesSendWholeChunksAtMostFourAtATime) {
  open(bus);
  const auto client = listener(bus);
  render(bus, kChunk - 2);
  EXPECT_EQ(pass().frames, 0u);  // a partial chunk waits in the ring
  render(bus, 2 + 5 * kChunk);
  EXPECT_EQ(pass().frames, 4u);
  EXPECT_EQ(pass().frames, 2u);
  EXPECT_EQ(pass().frames, 0u);
  ASSERT_EQ(client->frames.size(), 6u);
  for (std::size_t i = 1; i < client->frames.size(); ++i) {
    EXPECT_GT(timestampOf(*client->frames[i]), timestampOf(*client->frames[i - 1]));
  }
}

// A pass that only encodes holds its frames; the next pass that offers
// sends them before its own, to every client.
TEST_F(BusStreamRegistryTest, HeldFramesGoOutWithTheNextOfferInTheirOrder) {
  open(bus);
  const auto first = listener(bus);
  const auto second = listener(bus);
  render(bus, kChunk);
  const auto held = registry_.distribution().encodePass();
  EXPECT_EQ(held.frames, 1u);
  EXPECT_EQ(held.offered, 0u);
  EXPECT_TRUE(first->frames.empty());
  render(bus, kChunk);
  const auto offered = pass();
  EXPECT_EQ(offered.frames, 1u);
  EXPECT_EQ(offered.offered, 2u);
  for (const auto& client : {first, second}) {
    ASSERT_EQ(client->frames.size(), 2u);
    EXPECT_EQ(timestampOf(*client->frames[0]), 1'700'000'000'000'000ULL);
    EXPECT_EQ(timestampOf(*client->frames[1]), 1'700'000'000'000'001ULL);
  }
  EXPECT_EQ(pass().offered, 0u);  // nothing is held twice
}

TEST_F(BusStreamRegistryTest, ALappedRingIsResyncedAndTheStreamGoesOn) {
  open(bus);
  const auto client = listener(bus);
  render(bus, 131072 + kChunk);  // more than the ring holds
  const auto lapped = pass();
  EXPECT_EQ(lapped.frames, 0u);
  EXPECT_EQ(lapped.overruns, 1u);
  render(bus, kChunk);
  EXPECT_EQ(pass().frames, 1u);
}

// A ring nobody drains laps its reader; the listener who comes next hears
// the present instead of an overrun.
TEST_F(BusStreamRegistryTest, AListenerJoiningAnUndrainedStreamStartsFromThePresent) {
  struct Case {
    const char* name;
    bool listenedBefore;  // a listener came and left before the ring lapped
  };
  for (const Case& row : {Case{"never listened", false}, Case{"all listeners left", true}}) {
    SCOPED_TRACE(row.name);
    const UUID busId = UUID::random();
    open(busId);
    if (row.listenedBefore) {
      std::optional<std::uint64_t> id;
      listener(busId, &id);
      render(busId, kChunk);
      EXPECT_EQ(pass().frames, 1u);
      registry_.unregisterClient(*id, busId);
    }
    render(busId, 131072 + kChunk);  // more than the ring holds
    const auto client = listener(busId);
    render(busId, kChunk);
    const auto joined = pass();
    EXPECT_EQ(joined.overruns, 0u);
    EXPECT_EQ(joined.frames, 1u);
    EXPECT_EQ(client->frames.size(), 1u);
  }
}

TEST_F(BusStreamRegistryTest, ClientIdsCountOverEveryBusAndARefusalUsesNone) {
  open(bus);
  open(other);
  std::optional<std::uint64_t> id;
  listener(bus, &id);
  EXPECT_EQ(id, 0u);
  const auto refused = listener(UUID::random(), &id);
  EXPECT_EQ(id, std::nullopt);
  EXPECT_TRUE(refused->closed);
  EXPECT_EQ(refused->closeCode, 4002);
  EXPECT_EQ(refused->closeReason, "stream_closed");
  listener(other, &id);
  EXPECT_EQ(id, 1u);
}

TEST_F(BusStreamRegistryTest, RetiringClosesEveryClientWithItsCodeAndSendsNothingMore) {
  open(bus);
  const std::vector clients{listener(bus), listener(bus), listener(bus)};
  EXPECT_TRUE(retire(bus, PCMStreamCloseCode::busRetired));
  for (const auto& client : clients) {
    EXPECT_TRUE(client->closed);
    EXPECT_EQ(client->closeCode, 4001);
    EXPECT_EQ(client->closeReason, "bus_retired");
  }
  EXPECT_FALSE(registry_.hasStream(bus));
  EXPECT_EQ(registry_.totalClientCount(), 0u);
  EXPECT_EQ(pass().frames, 0u);
  EXPECT_FALSE(retire(bus, PCMStreamCloseCode::busRetired));  // nothing left to retire
}

TEST_F(BusStreamRegistryTest, AnUnregisteredClientGetsNoFramesAndNoClose) {
  open(bus);
  std::optional<std::uint64_t> id;
  const auto leaving = listener(bus, &id);
  const auto staying = listener(bus);
  registry_.unregisterClient(*id, bus);
  render(bus, kChunk);
  EXPECT_EQ(pass().frames, 1u);
  EXPECT_TRUE(leaving->frames.empty());
  EXPECT_FALSE(leaving->closed);
  EXPECT_EQ(staying->frames.size(), 1u);
  registry_.unregisterClient(*id, bus);  // twice is harmless
  EXPECT_EQ(registry_.clientCount(bus), 1u);
}

TEST_F(BusStreamRegistryTest, OpeningAStreamedBusAgainKeepsItsRingAndClients) {
  open(bus);
  const StreamRing ring = registry_.streamRing(bus);
  listener(bus);
  open(bus);
  EXPECT_EQ(registry_.streamRing(bus), ring);
  EXPECT_EQ(registry_.clientCount(bus), 1u);
}

}  // namespace
}  // namespace zx4
