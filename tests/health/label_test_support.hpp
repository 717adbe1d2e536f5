/*
 * Lets label code run to completion on the calling thread, without an audio device or connected
 * clients. Both doubles write to an event list owned by the test, so one list shows the order of
 * calls across them. Their coroutines finish without suspending.
 */
#pragma once
// Doubles for the label tests: an engine on a simulated machine that records
// its resyncs, a
// broadcaster that records what it sends, a label store in a temporary
// folder, and a way to run one coroutine to its end.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devices/hw_label_engine.hpp"
#include "devices/hw_label_service.hpp"
#include "platform/audio_hardware.hpp"
#include "settings/hw_label_store.hpp"

namespace zx4::LabelTests {

// Runs the task on a context of its own until no work is left, then returns its result or rethrows
// its exception. run() must come before get(), as nothing else drives the context and get() would
// wait forever.
template <typename T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context context;
  auto result = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
  context.run();
  return result.get();
}

class RecordingEngine final : public HWLabelEngine {
 public:
  // Keeps a reference to the list, which must therefore outlive this object. `machine` must not be
  // null, because hardware() dereferences it.
  RecordingEngine(std::vector<std::string>& events, std::shared_ptr<platform::AudioHardware> machine)
      : events_(events), machine_(std::move(machine)) {}

  boost::asio::awaitable<HWLabelEngineConfiguration> labelConfiguration() override {
    co_return configuration;
  }
  platform::AudioHardware& hardware() override { return *machine_; }
  boost::asio::awaitable<void> syncTrackHwInputIndices() override {
    events_.push_back("syncTrackInputs");
    co_return;
  }
  boost::asio::awaitable<void> syncBusesToRenderState() override {
    events_.push_back("syncBuses");
    co_return;
  }

  // Copied out on each call, so a test can change it between two detections.
  HWLabelEngineConfiguration configuration;

 private:
  std::vector<std::string>& events_;
  std::shared_ptr<platform::AudioHardware> machine_;
};

class RecordingBroadcaster final : public HWLabelBroadcaster {
 public:
  explicit RecordingBroadcaster(std::vector<std::string>& events) : events_(events) {}

  boost::asio::awaitable<void> broadcastHWLabels(std::vector<HWLabel> inputs,
                                                 std::vector<HWLabel> outputs) override {
    events_.push_back("broadcast");
    lastInputs = std::move(inputs);
    lastOutputs = std::move(outputs);
    co_return;
  }

  // Holds only the latest broadcast; each new one overwrites both lists.
  std::vector<HWLabel> lastInputs;
  std::vector<HWLabel> lastOutputs;

 private:
  std::vector<std::string>& events_;
};

// Each label gets a random id, so tests that compare ids can tell labels apart. Fields not set
// here keep their defaults.
inline HWLabel makeLabel(std::string name, HWType side, std::uint16_t index) {
  HWLabel label;
  label.id = UUID::random();
  label.name = std::move(name);
  label.hwType = side;
  label.hwIndex = index;
  return label;
}

// Keeps order and duplicates, so comparing names also checks the order of the labels.
inline std::vector<std::string> namesOf(const std::vector<HWLabel>& labels) {
  std::vector<std::string> names;
  for (const HWLabel& label : labels) names.push_back(label.name);
  return names;
}

}  // namespace zx4::LabelTests
