// The browser-stream attachment of the full synchronisation, and syncs that
// overlap: a stream registry double records what the engine asks of it and
// takes a turn of the strand on every call, as a real actor may.

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "buses/bus_engine_fixture.hpp"
#include "buses/bus_stream_host.hpp"
#include "render/ring_retirement.hpp"
#include "render/render_bookkeeping.hpp"
#include "render/render_state.hpp"
#include "render/ringbuffer_spmc.hpp"

namespace zx4 {
namespace {

using namespace BusTests;

// Stands in for the stream registry and holds the rings in its map. A slot of the engine has a
// bare pointer to the same ring, so an entry can be erased here while the audio side still points
// at its ring; the retirement test below covers that case.
class RecordingStreamHost final : public BusStreamHost {
 public:
  bool hasStream(const UUID& busId) const override { return streams.contains(busId); }
  StreamRing streamRing(const UUID& busId) const override {
    const auto found = streams.find(busId);
    return found == streams.end() ? nullptr : found->second;
  }
  std::vector<UUID> streamedBuses() const override {
    std::vector<UUID> ids;
    for (const auto& [id, ring] : streams) ids.push_back(id);
    return ids;
  }
  // The turn comes before anything is recorded or stored, which leaves a gap in which other work
  // on the strand can run; the overlap test depends on it.
  boost::asio::awaitable<void> openStream(UUID busId, StreamRing ring) override {
    co_await boost::asio::post(boost::asio::use_awaitable);
    calls.push_back("open");
    // Another sync opened the bus's stream while this one waited.
    if (openedMeanwhile) ring = std::exchange(openedMeanwhile, nullptr);
    // emplace keeps a ring that is already there, and the one passed in is then dropped. The
    // engine therefore has to ask the registry which ring it holds and not assume that its own was
    // taken.
    streams.emplace(busId, std::move(ring));
  }
  boost::asio::awaitable<bool> retireStream(UUID busId, PCMStreamCloseCode code) override {
    co_await boost::asio::post(boost::asio::use_awaitable);
    // Retiring a bus without a stream is no error: it returns false and records nothing, so calls
    // lists the streams that were really closed.
    if (streams.erase(busId) == 0) co_return false;
    calls.push_back(std::to_string(static_cast<int>(code)) + " " + std::string(closeReason(code)));
    co_return true;
  }

  std::map<UUID, StreamRing> streams;
  std::vector<std::string> calls;
  StreamRing openedMeanwhile;
};

class BusStreamTest : public BusEngineFixture {
 protected:
  BusStreamTest() {
    // The registry must be in place before start, whose own sync already opens the stream.
    engine_->busSync()->setStreamRegistry(streams);
    bus.consumers = {stream};
    addBus(bus);
    start();
    settle();
  }

  std::vector<std::string> calls() { return onStrand([this] { return streams->calls; }); }
  // Needs a bus that still has its slot; after a deletion slotOf is empty and must not be
  // dereferenced.
  render::RingBufferSPMC* attachedRing() { return liveBus(*slotOf(bus.id)).wsRingBuffer.load(); }

  std::shared_ptr<RecordingStreamHost> streams = std::make_shared<RecordingStreamHost>();
  Bus bus = plainBus("Listen");
  Consumer stream = browserConsumer("session");
};

TEST_F(BusStreamTest, AStreamIsOpenedOnceAndItsRingFedOnEverySync) {
  EXPECT_EQ(calls(), (std::vector<std::string>{"open"}));
  const StreamRing ring = onStrand([this] { return streams->streamRing(bus.id); });
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(attachedRing(), ring.get());

  sync();
  settle();
  EXPECT_EQ(calls(), (std::vector<std::string>{"open"}));
  EXPECT_EQ(attachedRing(), ring.get());
  const std::uint64_t written = ring->writePos.load();
  hardware_->renderBuffers(2);
  // The position counts samples, not frames: 2 buffers of 512 frames in 2 channels move it on by
  // 2048.
  EXPECT_EQ(ring->writePos.load() - written, 2u * 2u * 512u);  // interleaved stereo
}

TEST_F(BusStreamTest, ABusThatStopsStreamingClosesItsStream) {
  run([this]() -> boost::asio::awaitable<void> { co_await service_->removeConsumer(stream.id, bus.id); });
  settle();
  EXPECT_EQ(calls(), (std::vector<std::string>{"open", "4002 stream_closed"}));
  EXPECT_EQ(attachedRing(), nullptr);
  // Losing the stream does not cost the bus its slot; deletion, in the next test, does, and closes
  // with 4001 in place of 4002.
  EXPECT_TRUE(slotOf(bus.id).has_value());
}

TEST_F(BusStreamTest, ABusThatIsGoneRetiresItsStreamAndItsSlot) {
  run([this]() -> boost::asio::awaitable<void> { co_await service_->deleteBus(bus.id); });
  settle();
  EXPECT_EQ(calls(), (std::vector<std::string>{"open", "4001 bus_retired"}));
  EXPECT_EQ(slotOf(bus.id), std::nullopt);
  // The bus was the first to get a slot, so slot 0 is read directly now that slotOf has nothing
  // for it.
  EXPECT_EQ(liveBus(0).wsRingBuffer.load(), nullptr);
  EXPECT_EQ(logs_.find("info", "WebSocket streaming retired for dead bus").size(), 1u);
}

TEST_F(BusStreamTest, OverlappingSyncsRunOneAtATimeAndServeEveryRequest) {
  const auto before = logs_.find("info", "[syncBuses] enter").size();
  // Three requests while the first sync waits on the registry: the second
  // and third are served together by one more sync.
  run([this]() -> boost::asio::awaitable<void> {
    co_await streams->retireStream(bus.id, PCMStreamCloseCode::streamClosed);  // the next sync opens anew
    auto executor = co_await boost::asio::this_coro::executor;
    int finished = 0;
    for (int i = 0; i < 3; ++i) {
      // Each request runs detached, so the counter alone tells when it ends. The loop below waits
      // for all three while finished, which they hold by reference, is still alive.
      boost::asio::co_spawn(
          executor, [this, &finished]() -> boost::asio::awaitable<void> {
            const auto sync = engine_->busSync();
            co_await sync->syncBusesToRenderState();
            ++finished;
          },
          boost::asio::detached);
    }
    while (finished < 3) co_await boost::asio::post(boost::asio::use_awaitable);
  });
  std::vector<std::string> order;
  for (const auto& entry : logs_.entries()) {
    if (entry.message == "[syncBuses] enter" || entry.message == "[syncBuses] exit") order.push_back(entry.message);
  }
  const std::vector<std::string> alternating = {"[syncBuses] enter", "[syncBuses] exit"};
  // Even places must be enter and odd ones exit; two enters in a row would mean that one sync
  // began inside another.
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], alternating[i % 2]) << i;
  EXPECT_EQ(logs_.find("info", "[syncBuses] enter").size() - before, 2u);
}

// A ring that a slot pointed at is freed only once the audio thread can no
// longer be writing it: it waits parked in the engine's records about the block for the grace.
TEST_F(BusStreamTest, ARetiredRingOutlivesTheCallbacksThatMayStillWriteIt) {
  // Kept for its address alone: after the deletion it is compared, never read through.
  render::RingBufferSPMC* ring = attachedRing();
  ASSERT_NE(ring, nullptr);
  const auto parked = [this, ring] {
    render::RenderBookkeeping* bookkeeping = engine_->renderState().bookkeeping();
    const std::lock_guard<std::mutex> lock(bookkeeping->ringRetirement->mutex);
    const auto& rings = bookkeeping->parkedRings;
    return std::find(rings.begin(), rings.end(), ring) != rings.end();
  };
  run([this]() -> boost::asio::awaitable<void> { co_await service_->deleteBus(bus.id); });
  EXPECT_TRUE(onStrand([this] { return streams->streams.empty(); }));  // nobody owns it any more
  // Has to be checked before settle, which lets the grace run out.
  EXPECT_TRUE(parked());
  settle();
  EXPECT_FALSE(parked());
}

using BusStreamWithoutRegistry = BusEngineFixture;

// The bus still gets its slot; just the stream is left out, with one error for the single sync
// that start makes.
TEST_F(BusStreamWithoutRegistry, TheSyncSaysTheStreamWouldReachNobody) {
  Bus bus = plainBus("Listen");
  bus.consumers = {browserConsumer()};
  addBus(bus);
  start();
  EXPECT_EQ(logs_.find("error", "No stream registry: WS streaming would reach nobody").size(), 1u);
  EXPECT_EQ(liveBus(*slotOf(bus.id)).wsRingBuffer.load(), nullptr);
}

// Unlike BusStreamTest, this fixture does not start the engine: openedMeanwhile has to be set
// before the first sync.
class BusStreamOpenedMeanwhile : public BusEngineFixture {
 protected:
  std::shared_ptr<RecordingStreamHost> streams = std::make_shared<RecordingStreamHost>();
};

TEST_F(BusStreamOpenedMeanwhile, TheSlotGetsTheRingTheRegistryHolds) {
  streams->openedMeanwhile = StreamRing(render::ringbuffer_create(1024), render::ringbuffer_destroy);
  render::RingBufferSPMC* held = streams->openedMeanwhile.get();
  engine_->busSync()->setStreamRegistry(streams);
  Bus bus = plainBus("Listen");
  bus.consumers = {browserConsumer()};
  addBus(bus);
  start();
  settle();
  // The registry kept the other ring and dropped the one the engine offered, so the slot must
  // point at the kept one, or the stream would get no audio.
  EXPECT_EQ(liveBus(*slotOf(bus.id)).wsRingBuffer.load(), held);
}

}  // namespace
}  // namespace zx4
