#pragma once
// The simulated output unit: the one instance through which the engine
// captures its input channels and feeds its output channels. It is set up by
// properties (enable input, current device, stream formats, render callback),
// then initialised and started; once started, its device's I/O thread calls
// the render callback once per buffer with a running sample time, and the
// callback pulls the captured input through `renderInput` (this unit is the
// callback's `InputRenderer`). With the hardware's manual clock, a test
// renders one buffer per step on its own thread instead. On a device an
// audio server serves (server_link.hpp), the unit runs as a client of the
// server instead, and the server's cycle is its render cycle
// (output_unit_server.cpp).
//
// Shared with the audio thread, which owns the render cycle: `running_` and
// `inCallback_` form the stop handshake (both sequentially consistent: the
// cycle raises `inCallback_` and then checks `running_`, stop clears
// `running_` and then waits for `inCallback_` to fall, so one of them always
// sees the other and stop never returns while a callback runs). Everything
// else the cycle reads is set before start and not changed while running; the
// cycle allocates nothing and takes no lock. The control calls come from one
// thread at a time: the engine's start and stop, which take turns, call
// start and stop on the blocking pool (on a server's device they wait on
// it).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/audio_hardware.hpp"
#include "platform/audio_io.hpp"
#include "platform/hal_types.hpp"
#include "platform/render_clock.hpp"
#include "platform/server_frame_time.hpp"
#include "platform/server_link.hpp"

namespace zx4::platform {

using UnitPropertyID = std::uint32_t;
using UnitScopeID = std::uint32_t;
using UnitElement = std::uint32_t;

namespace UnitProperty {
inline constexpr UnitPropertyID streamFormat = 8;
inline constexpr UnitPropertyID setRenderCallback = 23;
inline constexpr UnitPropertyID currentDevice = 2000;
inline constexpr UnitPropertyID enableIO = 2003;
}  // namespace UnitProperty

namespace UnitScope {
inline constexpr UnitScopeID global = 0;
inline constexpr UnitScopeID input = 1;
inline constexpr UnitScopeID output = 2;
}  // namespace UnitScope

// Element 1 carries the captured input, element 0 the output.
inline constexpr UnitElement kInputElement = 1;
inline constexpr UnitElement kOutputElement = 0;

inline constexpr std::uint32_t kFormatLinearPCM = fourCharCode("lpcm");
namespace FormatFlag {
inline constexpr std::uint32_t isFloat = 0x1;
inline constexpr std::uint32_t isPacked = 0x8;
inline constexpr std::uint32_t isNonInterleaved = 0x20;
}  // namespace FormatFlag

// One direction's client format; the unit takes 32-bit float,
// non-interleaved linear PCM.
struct StreamDescription {
  double sampleRate = 0.0;
  std::uint32_t formatID = 0;
  std::uint32_t formatFlags = 0;
  std::uint32_t bytesPerPacket = 0;
  std::uint32_t framesPerPacket = 0;
  std::uint32_t bytesPerFrame = 0;
  std::uint32_t channelsPerFrame = 0;
  std::uint32_t bitsPerChannel = 0;
  std::uint32_t reserved = 0;
  friend bool operator==(const StreamDescription&, const StreamDescription&) = default;
};

struct RenderCallbackStruct {
  RenderCallback procedure = nullptr;
  void* context = nullptr;
};

using UnitPropertyData = std::variant<std::uint32_t, StreamDescription, RenderCallbackStruct>;

class OutputUnit {
 public:
  // The most frames one buffer may have (the larger of this and the
  // device's buffer size range).
  static constexpr std::uint32_t kMaximumFramesPerSlice = 4096;
  static constexpr std::uint32_t kFrameCapacityLimit = 16384;

  explicit OutputUnit(std::shared_ptr<AudioHardware> hardware);
  ~OutputUnit();  // disposing: stops and uninitialises
  OutputUnit(const OutputUnit&) = delete;
  OutputUnit& operator=(const OutputUnit&) = delete;

  Status setProperty(UnitPropertyID property, UnitScopeID scope, UnitElement element,
                     const UnitPropertyData& value);
  Status initialize();
  Status uninitialize();
  Status start();
  // What the audio server refused at the last start that failed on it, in
  // words; empty when the last start did not fail that way.
  const std::string& startRefusal() const { return startRefusal_; }
  // True when the server of the unit's client told it that it shut down.
  bool serverLeft() const { return serverClient_ != nullptr && serverClient_->serverLeft(); }
  // Returns only after a callback in progress on another thread has ended.
  Status stop();

  // What a render callback keeps to pull the captured input.
  InputRenderer* inputRenderer() { return &input_; }

  // Manual clock: one buffer on the calling thread; false when the unit is
  // not started on the manual clock or its device is not running.
  bool renderNextBuffer();

  bool isRunning() const { return running_.load(std::memory_order_seq_cst); }
  // Whether its device is an audio server's, whose cycle drives the unit.
  bool onServer() const { return route_.server != nullptr; }
  // Whether its device still runs (a server that stopped does not).
  bool deviceAlive() const { return route_.device && route_.device->alive().load(std::memory_order_relaxed); }
  // On a server's device, while started: the server's clock and whether it
  // listens, as its client tells them (ServerUnitClient). Control side,
  // between starts and stops.
  std::optional<std::uint32_t> serverClock() const;
  bool serverListens() const;
  ObjectID currentDevice() const { return currentDevice_; }
  // Frames rendered since the last start (read it while stopped or between
  // manual steps).
  std::uint64_t sampleTime() const { return sampleTime_; }

 private:
  struct Input : InputRenderer {
    OutputUnit* owner = nullptr;
  };

  static Status renderInputEntry(InputRenderer* self, RenderFlags* flags,
                                 const TimeStamp* timeStamp, std::uint32_t bus,
                                 std::uint32_t frameCount, BufferList* list);
  Status renderInputBuffers(std::uint32_t bus, std::uint32_t frameCount, BufferList* list);

  Status setEnableIO(UnitScopeID scope, UnitElement element, const UnitPropertyData& value);
  Status setCurrentDevice(UnitScopeID scope, UnitElement element, const UnitPropertyData& value);
  Status setStreamFormat(UnitScopeID scope, UnitElement element, const UnitPropertyData& value);
  Status setRenderCallbackProperty(UnitScopeID scope, UnitElement element,
                                   const UnitPropertyData& value);
  void allocateOutputBuffers(std::uint32_t channels, std::uint32_t capacityFrames, std::uint32_t framesInUse);
  void releaseResources();
  // Stops whatever a fault injected into stop() says: disposal must not
  // leave the I/O thread running over freed buffers.
  void halt();

  // On a server's device: the unit's client starts and stops with it.
  Status startOnServer();
  static void serverCycleEntry(void* self, std::uint32_t frames, std::uint32_t frameTime, float* const* inputs,
                               float* const* outputs);
  void renderServerBuffer(std::uint32_t frames, std::uint32_t frameTime, float* const* inputs,
                          float* const* outputs);

  // Audio thread (or the stepping test).
  bool renderCycle();
  bool callbackRunningOnThisThread() const;
  void renderOneBuffer();
  // Clears `outputs` and runs the render callback on them for the cycle
  // that starts at `sampleTime`.
  void renderInto(float* const* outputs, std::uint32_t frames, std::uint64_t sampleTime);
  void finishCycle();
  double periodNs() const;
  std::uint32_t framesThisBuffer() const;

  std::shared_ptr<AudioHardware> hardware_;
  Input input_;

  // Set up before initialise; fixed while initialised.
  ObjectID currentDevice_ = kUnknownObject;
  bool inputEnabled_ = false;
  bool outputEnabled_ = true;
  std::optional<StreamDescription> inputFormat_;
  std::optional<StreamDescription> outputFormat_;
  RenderCallbackStruct callback_{};
  bool initialized_ = false;

  // Resolved by initialise.
  DeviceRoute route_;
  std::uint32_t capacityFrames_ = 0;
  // One buffer of capacityFrames_ per channel. Only the frames of the
  // current buffer size are written when it is made: each cycle clears the
  // frames it renders before the callback writes them, so the rest is never
  // read, and leaving it unwritten keeps a wide device's start from faulting
  // in megabytes it does not use.
  std::vector<std::unique_ptr<float[]>> outputStorage_;
  std::vector<float*> outputChannels_;  // outputStorage_'s buffers
  std::vector<ChannelBuffer> outputBuffers_;
  BufferList outputList_{};

  // The render cycle's own state.
  bool manualClock_ = false;
  std::atomic<bool> running_{false};
  std::atomic<bool> inCallback_{false};
  std::uint64_t sampleTime_ = 0;
  std::uint64_t cycleStart_ = 0;
  std::uint32_t cycleFrames_ = 0;  // 0 outside a callback
  RenderClock clock_;
  // A server's device: the unit's client, and the capture buffers of the
  // cycle in progress (null outside one).
  std::unique_ptr<ServerUnitClient> serverClient_;
  float* const* serverInputs_ = nullptr;
  ServerFrameTime serverFrameTime_;
  std::uint32_t serverInputCount_ = 0;
  std::string startRefusal_;
};

}  // namespace zx4::platform
