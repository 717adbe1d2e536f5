// The levels clock: one snapshot per tick, one serialised frame per set of
// equal metering settings, shared by every client with those settings, and
// log batches serialised once for clients that had read the same records.

#include "api/live/levels_ticker.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <vector>

namespace zx4 {
namespace {

using namespace std::chrono_literals;

// Keeps what it is sent; refuses everything once closed.
class RecordingConnection : public WebSocketConnection {
 public:
  asio::awaitable<std::optional<WebSocketMessage>> receive() override { co_return std::nullopt; }
  void send(WebSocketMessage message) override {
    if (closed) throw WebSocketSendError::closed();
    sent.push_back(std::move(message.payload));
  }
  void close(std::uint16_t, std::string) override { closed = true; }

  // The levels frames, in order (log batches left out).
  std::vector<const std::string*> levels() const {
    std::vector<const std::string*> frames;
    for (const auto& payload : sent) {
      if (payload->find("\"type\":\"levels\"") != std::string::npos) frames.push_back(payload.get());
    }
    return frames;
  }

  std::vector<std::shared_ptr<const std::string>> sent;
  bool closed = false;
};

class LevelsTickerTest : public ::testing::Test {
 protected:
  LevelsTickerTest()
      : ticker_(std::make_shared<LevelsTicker>(
            [this] {
              ++snapshots_;
              MeteringSnapshot snapshot;
              TrackMetering track;
              track.trackId = 1;
              track.peakDB = -6.0f;
              snapshot.tracks.push_back(track);
              return snapshot;
            },
            ring_, 1ms)) {}

  // Runs the ticker until `done` holds (or a generous bound passes).
  template <typename Predicate>
  bool runUntil(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < deadline) io_.run_one_for(100ms);
    return done();
  }

  CorrectedClock clock_;
  LogBuffer ring_{LogBuffer::kCapacity, clock_};
  boost::asio::io_context io_;
  int snapshots_ = 0;
  std::shared_ptr<LevelsTicker> ticker_;
};

TEST_F(LevelsTickerTest, ClientsWithEqualSettingsShareOneFramePerTick) {
  auto first = std::make_shared<RecordingConnection>();
  auto second = std::make_shared<RecordingConnection>();
  auto own = std::make_shared<RecordingConnection>();
  MeteringConfig slower;
  slower.peakHoldTime = 4.0;
  ticker_->join(io_.get_executor(), first);
  ticker_->join(io_.get_executor(), second);
  ticker_->join(io_.get_executor(), own, slower);

  ASSERT_TRUE(runUntil([&] { return own->levels().size() >= 3; }));
  const auto shared = first->levels();
  const auto alsoShared = second->levels();
  const auto separate = own->levels();
  ASSERT_EQ(shared.size(), separate.size());
  ASSERT_EQ(alsoShared.size(), separate.size());
  EXPECT_EQ(snapshots_, static_cast<int>(separate.size()));  // one snapshot a tick, whoever listens
  for (std::size_t tick = 0; tick < separate.size(); ++tick) {
    EXPECT_EQ(shared[tick], alsoShared[tick]) << tick;
    EXPECT_NE(shared[tick], separate[tick]) << tick;
  }
}

TEST_F(LevelsTickerTest, LogBatchesAreSharedAndARefusingClientLeaves) {
  auto reader = std::make_shared<RecordingConnection>();
  auto other = std::make_shared<RecordingConnection>();
  const std::uint64_t readerId = ticker_->join(io_.get_executor(), reader);
  ticker_->join(io_.get_executor(), other);
  ring_.append("info", "Test", "levels ticker batch", {});
  ASSERT_TRUE(runUntil([&] { return reader->sent.size() >= 4; }));  // three frames, then the batch
  ASSERT_EQ(other->sent.size(), reader->sent.size());
  EXPECT_NE(reader->sent[3]->find("levels ticker batch"), std::string::npos);
  EXPECT_EQ(reader->sent[3], other->sent[3]);

  other->closed = true;
  ASSERT_TRUE(runUntil([&] { return ticker_->clientCount() == 1; }));
  ticker_->leave(readerId);
  EXPECT_TRUE(runUntil([&] { return io_.stopped(); }));  // the clock stops with its last client
}

}  // namespace
}  // namespace zx4
