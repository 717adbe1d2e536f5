#include "monitoring/bus_stream_distribution.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/logging/log.hpp"
#include "common/runtime/runtime.hpp"
#include "monitoring/pcm_frame.hpp"
#include "render/ringbuffer_spmc.hpp"
#include "server/websocket_offer_batch.hpp"

namespace zx4 {

namespace asio = boost::asio;

std::uint64_t BusStreamDistribution::systemWallMicros() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  return micros > 0 ? static_cast<std::uint64_t>(micros) : 0;  // a clock before 1970 writes 0
}

BusStreamDistribution::BusStreamDistribution(asio::any_io_executor executor, WallClock clock)
    : executor_(executor), clock_(std::move(clock)), plan_(std::make_shared<const Plan>()), pause_(executor) {}

void BusStreamDistribution::publish(std::shared_ptr<const Plan> plan) {
  const std::lock_guard<std::mutex> lock(planMutex_);
  plan_ = std::move(plan);
}

std::shared_ptr<const BusStreamDistribution::Plan> BusStreamDistribution::currentPlan() {
  const std::lock_guard<std::mutex> lock(planMutex_);
  return plan_;
}

void BusStreamDistribution::start() {
  asio::post(executor_, [self = shared_from_this()] {
    if (self->running_) return;
    self->running_ = true;
    spawnDetached(self->executor_, loop(self, ++self->generation_), "audio distribution");
  });
}

void BusStreamDistribution::stop() {
  asio::post(executor_, [self = shared_from_this()] {
    self->running_ = false;
    ++self->generation_;  // a loop asleep now ends when it wakes
    self->pause_.cancel();
    self->held_.clear();  // nobody listens any more
  });
}

asio::awaitable<void> BusStreamDistribution::loop(std::shared_ptr<BusStreamDistribution> self,
                                                  std::uint64_t generation) {
  while (self->generation_ == generation) {
    const auto started = std::chrono::steady_clock::now();
    const auto step = self->pacing_.decide(self->lookAtRings(started));
    if (step != PassPacing::Step::wait) {
      self->pass(step == PassPacing::Step::encodeAndSend);
      self->recordPassTime(std::chrono::steady_clock::now() - started);
    }
    self->pause_.expires_at(self->pacing_.nextLook());
    co_await self->pause_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

// The listened streams' rings are written by the same render callback, so
// one of them gives the pace of all.
PassPacing::Look BusStreamDistribution::lookAtRings(PassPacing::Clock::time_point now) {
  PassPacing::Look look{now};
  std::uint64_t fewestUnsent = UINT64_MAX;
  const auto plan = currentPlan();
  for (const Stream& stream : *plan) {
    if (stream.clients.empty()) continue;
    const render::RingBufferSPMC* ring = stream.ring.get();
    const std::uint64_t chunks = render::ringbuffer_read_available(ring, 0) / kChunkSamples;
    const std::uint64_t unsent = chunks + heldFor(stream).count;
    look.chunksWaiting = std::max(look.chunksWaiting, chunks);
    look.chunksUnsent = std::max(look.chunksUnsent, unsent);
    fewestUnsent = std::min(fewestUnsent, unsent);
    if (look.ring != nullptr) continue;
    look.ring = ring;
    look.ringWritten = ring->writePos.load(std::memory_order_relaxed);
  }
  look.streamBehind = look.ring != nullptr && fewestUnsent < look.chunksUnsent;
  return look;
}

// A line per block of passes: frequent enough to follow a listening
// session, rare enough to keep the log quiet.
void BusStreamDistribution::recordPassTime(std::chrono::nanoseconds duration) {
  const auto block = passTimes_.record(duration);
  if (!block) return;
  Log::server().info("Audio distribution pass time over " + std::to_string(PassTimeStats::kBlockPasses) +
                     " passes: p50 " + std::to_string(block->p50Micros) + " us, p99 " +
                     std::to_string(block->p99Micros) + " us, max " + std::to_string(block->maxMicros) + " us");
}

BusStreamDistribution::PassReport BusStreamDistribution::runPass() { return pass(true); }
BusStreamDistribution::PassReport BusStreamDistribution::encodePass() { return pass(false); }

// The pass's offers reach the connections in one hand-over to the io
// threads when it ends, not one post per frame and listener.
BusStreamDistribution::PassReport BusStreamDistribution::pass(bool offer) {
  PassReport report;
  const WebSocketOfferBatch batch;
  const auto plan = currentPlan();
  forgetUnlistened(*plan);
  for (const Stream& stream : *plan) {
    if (stream.clients.empty()) continue;
    Held& held = heldFor(stream);
    readFrames(stream, held, report);
    if (offer) offerHeld(stream, held, report);
  }
  return report;
}

BusStreamDistribution::Held& BusStreamDistribution::heldFor(const Stream& stream) {
  for (Held& held : held_) {
    if (held.ring == stream.ring) return held;
  }
  held_.push_back(Held{stream.ring, {}, 0});
  return held_.back();
}

// Frames held for a stream that lost its listeners are stale by the time
// anyone listens again (the ring is resynced then).
void BusStreamDistribution::forgetUnlistened(const Plan& plan) {
  std::erase_if(held_, [&plan](const Held& held) {
    return std::none_of(plan.begin(), plan.end(), [&held](const Stream& stream) {
      return stream.ring == held.ring && !stream.clients.empty();
    });
  });
}

// A stream's frames are offered to one client after the other, all of them
// at once, so that each connection gets them together and can write them
// in one go.
void BusStreamDistribution::offerHeld(const Stream& stream, Held& held, PassReport& report) {
  for (const auto& client : stream.clients) {
    for (std::size_t i = 0; i < held.count; ++i) client->offer(held.frames[i]);
  }
  report.offered += held.count;
  for (std::size_t i = 0; i < held.count; ++i) held.frames[i] = WebSocketMessage{};
  held.count = 0;
}

void BusStreamDistribution::readFrames(const Stream& stream, Held& held, PassReport& report) {
  render::RingBufferSPMC* ring = stream.ring.get();
  while (held.count < held.frames.size()) {
    if (render::ringbuffer_read_available(ring, 0) < kChunkSamples) break;  // partial chunks wait
    const render::RingReadResult result = render::ringbuffer_read(ring, 0, scratch_.data(), kChunkSamples);
    if (result == render::RingReadResult::overrun) {
      render::ringbuffer_resync_consumer(ring, 0);
      ++report.overruns;
      Log::server().warning("Audio overrun on bus " + stream.busId.text() + ", resyncing");
      break;
    }
    if (result != render::RingReadResult::ok) break;
    held.frames[held.count++] =
        WebSocketMessage{WebSocketMessage::Kind::binary, PCMFrameEncoder::encodeShared(clock_(), scratch_)};
    ++report.frames;
  }
}

}  // namespace zx4
