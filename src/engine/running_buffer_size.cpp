// The buffer size a run works at. The engine keeps the size asked (the
// saved audio configuration's), and shows clients the size that runs. A
// device reads back the size it took; a server's device may run another:
// PipeWire's graph runs at a size one of its clients or its settings
// force, else at the smallest any client asks, and applies a size ZX4's
// client asks only once that client runs. So on a server the size is the
// one the run's cycles run at: the first cycle's at the start, and, for as
// long as the run lasts, the latest one's, looked at by the run's cycle
// watch (run_cycle_watch.hpp).

#include "engine/running_buffer_size.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/logging/log.hpp"
#include "devices/device_configuration.hpp"
#include "engine/audio_engine.hpp"
#include "engine/device_loss.hpp"
#include "platform/output_unit.hpp"
#include "render/relaxed_order.hpp"

namespace zx4 {
namespace {

namespace asio = boost::asio;

constexpr std::chrono::milliseconds kLookForCycleEvery{5};

// The frames of the run's latest cycle; 0 before the first.
std::uint32_t latestCycleFrames(const render::RenderState& state) {
  if (state.callbackCount.load(std::memory_order_acquire) == 0) return 0;
  return state.lastInNumberFrames.load(render::relaxed);
}

asio::awaitable<std::uint32_t> firstCycleFrames(const render::RenderState& state) {
  const auto until = std::chrono::steady_clock::now() + RunningBufferSize::kFirstCycleWithin;
  asio::steady_timer wait(co_await asio::this_coro::executor);
  for (;;) {
    if (const std::uint32_t frames = latestCycleFrames(state); frames != 0) co_return frames;
    if (std::chrono::steady_clock::now() >= until) co_return 0;
    wait.expires_after(kLookForCycleEvery);
    boost::system::error_code cancelled;
    co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
  }
}

}  // namespace

asio::awaitable<void> RunningBufferSize::take(AudioEngine& engine, const platform::OutputUnit& unit,
                                              std::uint32_t readBack) {
  RunState& run = engine.outputUnitControl_->runState();
  std::uint32_t frames = readBack;
  if (unit.onServer()) {
    // A server that runs no cycle is the cycle watch's to judge.
    if (const std::uint32_t ran = co_await firstCycleFrames(*engine.renderState_.state()); ran != 0) frames = ran;
    DeviceConfiguration::logBufferSize(run.bufferSize, frames);
  }
  run.runningBufferSize = frames;
}

bool RunningBufferSize::follow(AudioEngine& engine) {
  RunState& run = engine.outputUnitControl_->runState();
  const std::uint32_t frames = latestCycleFrames(*engine.renderState_.state());
  if (frames == 0 || frames == run.runningBufferSize) return false;
  Log::audio().notice("The audio server runs another buffer size",
                      {{"server", DeviceLoss::runDevice(engine)},
                       {"from", run.runningBufferSize},
                       {"to", frames},
                       {"requested", run.bufferSize}});
  run.runningBufferSize = frames;
  engine.notifyRunState();
  return true;
}

}  // namespace zx4
