#pragma once
// What the recording control routes use of the engine: recordings started
// and stopped by hand (through the track update, see recording_start.hpp and
// recording_stop.hpp), recorders prepared ahead, and the reads of the
// recording side that build nothing (recorder_query.hpp). Runs on the
// control strand.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/recorder_query.hpp"

namespace zx4 {

class AudioEngine;
struct RecordingStats;

class RecordingService {
 public:
  template <typename T>
  using Awaitable = boost::asio::awaitable<T>;

  virtual ~RecordingService() = default;

  // Makes sure the track has a recorder and ring; an unknown id is logged.
  virtual void prepare(std::uint16_t trackId) = 0;
  // True when an armed track was set to manual recording (the caller tells
  // the live clients). Throws what the engine's start throws.
  virtual Awaitable<bool> start(std::uint16_t trackId) = 0;
  // True when the track was set idle (the caller tells the live clients).
  virtual Awaitable<bool> stop(std::uint16_t trackId) = 0;
  // Every track, then every recorder; the ids set idle in ascending order.
  virtual Awaitable<std::vector<std::uint16_t>> stopAll() = 0;
  // None while no recording coordinator exists.
  virtual std::optional<RecordingStats> stats() const = 0;
  virtual TrackRecorderStatus trackStatus(std::uint16_t trackId) const = 0;
};

// The service over `engine`, which it keeps alive.
std::shared_ptr<RecordingService> makeRecordingService(std::shared_ptr<AudioEngine> engine);

}  // namespace zx4
