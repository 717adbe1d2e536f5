#include "engine/recording_control.hpp"

#include <malloc.h>

#include <boost/asio/post.hpp>

#include <string>
#include <utility>

#include "common/logging/log.hpp"
#include "common/runtime/blocking_pool.hpp"
#include "common/runtime/thread_of_its_own.hpp"
#include "engine/recording_setup.hpp"
#include "recording/recording_coordinator.hpp"

namespace zx4 {
namespace {

// A take's buffers (read block, conversion buffers, writer threads' own
// allocations) are freed when it ends, but the allocator keeps freed heap
// for reuse; hundreds of tracks would hold hundreds of megabytes after
// their takes. Called on the blocking pool after a recorder was stopped or
// removed; rings are mapped on their own and unmapped when freed.
void returnFreedMemory() { ::malloc_trim(0); }

// Writer threads never wait for the control strand: the fault is posted.
TrackRecorder::FaultHandler postedTo(ControlExecutor control, RecordingControl::FaultSink sink) {
  if (!sink) return {};
  return [control, sink = std::move(sink)](std::uint16_t trackId, const std::string& sentence) {
    boost::asio::post(control, [sink, trackId, sentence] { sink(trackId, sentence); });
  };
}

}  // namespace

RecordingControl::RecordingControl(ControlExecutor control, BlockingPool& blocking,
                                   render::RenderStateWrapper& renderState,
                                   std::shared_ptr<const TimeProvider> clock, WriterFactory writerFactory)
    : control_(control),
      blocking_(blocking),
      renderState_(renderState),
      clock_(std::move(clock)),
      writerFactory_(std::move(writerFactory)),
      queue_(control) {}

RecordingControl::~RecordingControl() = default;

std::shared_ptr<RecordingCoordinator> RecordingControl::coordinatorFor(double sampleRate,
                                                                       const RecordingSettings& settings,
                                                                       const LocationConvention& convention,
                                                                       std::shared_ptr<const void> owner) {
  // Files carry the rate the device runs at: a coordinator built at another
  // rate (before a start, or before a restart at a new rate) is rebuilt once
  // nothing records through it.
  if (coordinator_ && coordinator_->config().sampleRate != sampleRate &&
      coordinator_->getStats().recordingRecorders == 0) {
    tearDownLater(drop("RecordingCoordinator invalidated for the new sample rate"), std::move(owner));
  }
  if (coordinator_) return coordinator_;
  RecordingConfig config = makeRecordingConfig(settings, sampleRate);
  const std::string outputDirectory = config.outputDirectory.string();
  coordinator_ = std::make_shared<RecordingCoordinator>(
      std::move(config), renderState_, makeFileNaming(settings, convention, clock_), settings.primarySplitSizeMB,
      settings.secondarySplitSizeMB, settings.fsyncIntervalSeconds,
      RecordingCoordinator::Services{blocking_, fileCollisions_, slotPublication_, writerFactory_,
                                     postedTo(control_, faultSink_)});
  Log::audio().info("RecordingCoordinator created", {{"outputDir", outputDirectory}, {"sampleRate", sampleRate}});
  return coordinator_;
}

std::optional<RecordingStats> RecordingControl::stats() const {
  if (!coordinator_) return std::nullopt;
  return coordinator_->getStats();
}

// A stop joins the track's writer thread and closes its files on a thread
// of its own, so that the stops of many tracks (a stop of all) wait on the
// disk together rather than in turn on the blocking pool. The freed heap is
// handed back once, by the last of the stops in flight: hundreds of trims
// side by side would only queue on the allocator's locks.
RecordingControl::Awaitable<void> RecordingControl::stopOnItsOwnThread(
    std::uint16_t trackId, std::function<void(RecordingCoordinator&)> stop) {
  auto coordinator = coordinator_;
  if (!coordinator) co_return;
  stopsInFlight_->fetch_add(1, std::memory_order_relaxed);
  auto work = [coordinator = std::move(coordinator), stop = std::move(stop), inFlight = stopsInFlight_]() mutable {
    stop(*coordinator);
    coordinator.reset();  // a coordinator dropped meanwhile ends here, off the strand
    if (inFlight->fetch_sub(1, std::memory_order_acq_rel) == 1) returnFreedMemory();
    return true;
  };
  co_await onThreadOfItsOwn<bool>(std::move(work), "TrackStop-" + std::to_string(trackId), blocking_.executor());
}

RecordingControl::Awaitable<void> RecordingControl::stopRecorder(std::uint16_t trackId) {
  co_await stopOnItsOwnThread(trackId, [trackId](RecordingCoordinator& coordinator) {
    coordinator.stopRecording(trackId);
  });
}

RecordingControl::Awaitable<void> RecordingControl::releaseRecorder(std::uint16_t trackId) {
  if (!coordinator_ || !coordinator_->recorder(trackId)) co_return;
  co_await stopOnItsOwnThread(trackId, [trackId](RecordingCoordinator& coordinator) {
    coordinator.releaseRecorder(trackId);
  });
}

RecordingControl::Awaitable<int> RecordingControl::stopAll() {
  auto coordinator = coordinator_;
  if (!coordinator) co_return 0;
  const int recording = coordinator->getStats().recordingRecorders;
  auto stop = [coordinator = std::move(coordinator)]() mutable {
    coordinator->stopAll();
    coordinator.reset();
    returnFreedMemory();
  };
  co_await blocking_.run(std::move(stop));
  co_return recording;
}

RecordingControl::Awaitable<int> RecordingControl::closeAll() {
  // A start still queued would otherwise open files after the sweep.
  co_await queue_.settled();
  if (!coordinator_) co_return 0;
  int recording = 0;
  try {
    recording = co_await stopAll();
  } catch (const std::exception& error) {
    Log::audio().error("Closing the recordings failed", {{"error", error.what()}});
  }
  if (recording >= 1) Log::audio().info("In-flight recordings closed", {{"count", recording}});
  co_return recording;
}

std::shared_ptr<RecordingCoordinator> RecordingControl::drop(const char* message) {
  auto dropped = std::exchange(coordinator_, nullptr);
  if (dropped) Log::audio().debug(message);
  autoStartBackoff_.endWaits();
  return dropped;
}

RecordingControl::Awaitable<void> RecordingControl::tearDown(std::shared_ptr<RecordingCoordinator> coordinator) {
  if (!coordinator) co_return;
  auto removeAll = [coordinator = std::move(coordinator)]() mutable {
    coordinator->removeAll();
    coordinator.reset();
    returnFreedMemory();
  };
  co_await blocking_.run(std::move(removeAll));
}

void RecordingControl::tearDownLater(std::shared_ptr<RecordingCoordinator> coordinator,
                                     std::shared_ptr<const void> owner) {
  if (!coordinator) return;
  auto task = [this, owner = std::move(owner), coordinator = std::move(coordinator)]() mutable -> Awaitable<void> {
    co_await tearDown(std::move(coordinator));
  };
  spawnDetached(control_, std::move(task), "recording coordinator teardown");
}

}  // namespace zx4
