#pragma once
// The distribution of the browser streams: a pass takes up to four chunks
// of 1024 samples out of each stream's ring (as its consumer 0) and encodes
// each chunk once into a frame, which is offered to every client of the
// stream. A pass runs as soon as a chunk is complete and holds its frame;
// every second pass offers the pair it holds (pass_pacing.hpp says when),
// so each listener usually gets two frames in one write while a pass does
// one chunk's work.
//
// It runs on an executor of its own, never on the control strand: the
// registry there publishes what to distribute (the streams that have
// clients, their rings and their connections) as an immutable plan, which a
// pass reads whole. A pass waits on nothing: a connection's offer only
// queues, and a client that cannot keep up loses its oldest frames in its
// own queue. A retired stream's connections refuse further frames, so a
// pass still running on an older plan sends nothing after the close.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "buses/bus_stream_host.hpp"
#include "common/uuid.hpp"
#include "monitoring/pass_pacing.hpp"
#include "monitoring/pass_time_stats.hpp"
#include "server/websocket_connection.hpp"

namespace zx4 {

class BusStreamDistribution : public std::enable_shared_from_this<BusStreamDistribution> {
 public:
  static constexpr std::uint32_t kChunkSamples = 1024;  // 512 stereo frames
  static constexpr int kMaxChunksPerPass = 4;
  // Two-channel samples a second the pacing assumes until it has measured
  // the rings (48 kHz).
  static constexpr double kAssumedSamplesPerSecond = 96'000;

  // Microseconds since 1970-01-01 00:00 UTC.
  using WallClock = std::function<std::uint64_t()>;
  static std::uint64_t systemWallMicros();

  struct Stream {
    UUID busId;
    StreamRing ring;
    std::vector<std::shared_ptr<WebSocketConnection>> clients;
  };
  using Plan = std::vector<Stream>;

  struct PassReport {
    std::uint64_t frames = 0;    // frames made
    std::uint64_t offered = 0;   // frames offered (each to every client of its stream)
    std::uint64_t overruns = 0;  // streams whose ring had lapped the distribution
  };

  explicit BusStreamDistribution(boost::asio::any_io_executor executor, WallClock clock = systemWallMicros);

  // Any thread. The next pass distributes `plan`.
  void publish(std::shared_ptr<const Plan> plan);
  // Any thread. Starts the passes (when not running) or stops them after
  // the pass in progress.
  void start();
  void stop();

  // One pass over the current plan: reads and encodes the complete chunks,
  // then offers every frame held (runPass) or holds the new ones for the
  // next pass that offers (encodePass). Runs on the distribution's
  // executor; a test with no running loop may call them by hand.
  PassReport runPass();
  PassReport encodePass();


 private:
  // A stream's frames encoded and not yet offered.
  struct Held {
    StreamRing ring;
    std::array<WebSocketMessage, kMaxChunksPerPass> frames;
    std::size_t count = 0;
  };

  static boost::asio::awaitable<void> loop(std::shared_ptr<BusStreamDistribution> self, std::uint64_t generation);
  PassPacing::Look lookAtRings(PassPacing::Clock::time_point now);
  PassReport pass(bool offer);
  Held& heldFor(const Stream& stream);
  void forgetUnlistened(const Plan& plan);
  void readFrames(const Stream& stream, Held& held, PassReport& report);
  static void offerHeld(const Stream& stream, Held& held, PassReport& report);
  void recordPassTime(std::chrono::nanoseconds duration);
  std::shared_ptr<const Plan> currentPlan();

  boost::asio::any_io_executor executor_;
  WallClock clock_;
  std::mutex planMutex_;
  std::shared_ptr<const Plan> plan_;
  // On the executor only.
  boost::asio::steady_timer pause_;
  PassPacing pacing_{kChunkSamples, kAssumedSamplesPerSecond};
  bool running_ = false;
  std::uint64_t generation_ = 0;
  std::array<float, kChunkSamples> scratch_{};
  std::vector<Held> held_;
  PassTimeStats passTimes_;
};

}  // namespace zx4
