/*
 * Creates labels for the hardware channels of the engine's input and output devices. detect asks
 * the engine for its devices and channel counts, reads their names, and lets buildSide make the
 * labels for each direction against those already stored. Replace mode hands the store a full new
 * set, while merge mode adds labels only for channels that have none, after making their names
 * unique. The result reports both the labels created and what the store holds afterwards.
 */
#include "devices/hw_label_detector.hpp"

#include <algorithm>
#include <limits>

#include "common/logging/log.hpp"
#include "common/text/unicode_text.hpp"
#include "devices/device_query_helper.hpp"
#include "devices/hw_label_naming.hpp"
#include "platform/hal_types.hpp"
#include "settings/hw_label_store.hpp"

namespace zx4 {
namespace {

// A label's index is 16 bits wide: channels beyond it cannot be labelled.
constexpr std::uint32_t kLabelledChannels = std::uint32_t{std::numeric_limits<std::uint16_t>::max()} + 1;

// Gathers what buildSide needs, so that label building itself asks nothing of the hardware. A
// nameless device or channel stays absent here and is left to the display name builder.
HWLabelDetector::Side readSide(platform::AudioHardware& hardware, HWType type, std::uint32_t deviceId,
                               std::uint32_t channelCount) {
  const bool input = type == HWType::input;
  const std::uint32_t scope = input ? platform::Scope::input : platform::Scope::output;
  return {type, channelCount, DeviceQueryHelper::getDeviceName(hardware, deviceId),
          DeviceQueryHelper::getAllChannelNames(hardware, deviceId, scope, channelCount),
          input ? "In" : "Out"};
}

// Returns a pointer into the given list, valid only while that list is unchanged, or null when no
// label has the index. Indexes repeat between inputs and outputs, so pass the labels of one
// direction.
const HWLabel* labelAt(const std::vector<HWLabel>& labels, std::uint32_t index) {
  const auto found = std::find_if(labels.begin(), labels.end(),
                                  [&](const HWLabel& label) { return label.hwIndex == index; });
  return found == labels.end() ? nullptr : &*found;
}

// Names are compared by canonical equivalence, so an accented letter and its decomposed form count
// as the same name, though their bytes differ.
bool nameTaken(const std::vector<std::string>& taken, const std::string& name) {
  return std::any_of(taken.begin(), taken.end(),
                     [&](const std::string& other) { return UnicodeText::canonicallyEqual(other, name); });
}

// A merge must not fail on a channel name that an operator already gave to
// another label: the new label takes the first free "<name> 2", "<name> 3"...
void giveFreeNames(std::vector<HWLabel>& labels, std::vector<std::string> taken) {
  // Suffixes are added to the original name, not to the last attempt. With "Mic" and "Mic 2"
  // taken, two new labels named "Mic" become "Mic 3" and "Mic 4", because each chosen name joins
  // the taken list before the next label is tried.
  for (HWLabel& label : labels) {
    const std::string base = label.name;
    for (std::uint32_t suffix = 2; nameTaken(taken, label.name); ++suffix) {
      label.name = base + " " + std::to_string(suffix);
    }
    taken.push_back(label.name);
  }
}

std::vector<std::string> namesOf(const std::vector<HWLabel>& inputs, const std::vector<HWLabel>& outputs) {
  std::vector<std::string> names;
  for (const auto* list : {&inputs, &outputs}) {
    for (const HWLabel& label : *list) names.push_back(label.name);
  }
  return names;
}

}  // namespace

// With 4 channels and labels stored for indexes 0 and 1, merge builds 2 and 3 only, while replace
// builds all four and reuses the ids of 0 and 1.
std::vector<HWLabel> HWLabelDetector::buildSide(const Side& side,
                                                const std::vector<HWLabel>& existing, Mode mode) {
  std::vector<HWLabel> built;
  // The cap keeps the highest index at 65535, so the later cast to 16 bits loses nothing.
  const std::uint32_t count = std::min(side.channelCount, kLabelledChannels);
  for (std::uint32_t index = 0; index < count; ++index) {
    const HWLabel* current = labelAt(existing, index);
    if (mode == Mode::merge && current) continue;

    std::optional<std::string> channelName;
    if (const auto named = side.channelNames.find(index); named != side.channelNames.end()) {
      channelName = named->second;
    }
    HWLabel label;
    // Reusing the id in replace mode lets whatever refers to a label by id still match the one
    // rebuilt for the same channel.
    label.id = current ? current->id : UUID::random();
    label.name = HWLabelNaming::buildDisplayName(channelName, side.deviceName, index, side.prefix);
    label.hwType = side.hwType;
    label.hwIndex = static_cast<std::uint16_t>(index);
    label.channelCount = 1;
    label.hwDeviceName = side.deviceName;
    label.hwChannelName = channelName;
    built.push_back(std::move(label));
  }
  return built;
}

boost::asio::awaitable<HWLabelDetector::DetectionResult> HWLabelDetector::detect(Mode mode) {
  const HWLabelEngineConfiguration configuration = co_await engine_.labelConfiguration();
  // One direction with channels is enough to go on; the other then yields an empty list.
  if (configuration.inputChannelCount == 0 && configuration.outputChannelCount == 0) {
    throw DetectionError::engineNotConfigured();
  }
  // Both lists are taken after the engine has answered, so this coroutine does not suspend between
  // reading them and calling the store to write.
  const std::vector<HWLabel> existingInputs = store_.allInputs();
  const std::vector<HWLabel> existingOutputs = store_.allOutputs();
  platform::AudioHardware& hardware = engine_.hardware();
  const Side inputs = readSide(hardware, HWType::input, configuration.inputDeviceId, configuration.inputChannelCount);
  const Side outputs =
      readSide(hardware, HWType::output, configuration.outputDeviceId, configuration.outputChannelCount);
  Log::api().info("Detecting HW labels",
                  {{"inputDevice", inputs.deviceName.value_or("unknown")},
                   {"outputDevice", outputs.deviceName.value_or("unknown")},
                   {"inputChannelNames", inputs.channelNames.size()},
                   {"outputChannelNames", outputs.channelNames.size()}});

  DetectionResult result;
  result.mode = mode;
  result.createdInputs = buildSide(inputs, existingInputs, mode);
  result.createdOutputs = buildSide(outputs, existingOutputs, mode);
  if (mode == Mode::replace) {
    co_await store_.replaceAll(result.createdInputs, result.createdOutputs);
    Log::api().info("Replaced HW labels via detect", {{"inputs", result.createdInputs.size()},
                                                      {"outputs", result.createdOutputs.size()}});
  } else {
    // Inputs and outputs are named as one list, inputs first, so a new output cannot take a name
    // just given to a new input.
    std::vector<HWLabel> created = result.createdInputs;
    created.insert(created.end(), result.createdOutputs.begin(), result.createdOutputs.end());
    giveFreeNames(created, namesOf(existingInputs, existingOutputs));
    // The input count marks where the joined list splits: with 2 inputs and 3 outputs, entries 0
    // and 1 go back to the inputs and 2 to 4 to the outputs. This must happen before the list is
    // moved into the store, so that the result shows the final names.
    const auto inputCount = static_cast<std::ptrdiff_t>(result.createdInputs.size());
    result.createdInputs.assign(created.begin(), created.begin() + inputCount);
    result.createdOutputs.assign(created.begin() + inputCount, created.end());
    // One batch and one save: a refusal or a failed save adds nothing.
    co_await store_.addAll(std::move(created));
    Log::api().info("Merged HW labels via detect", {{"newInputs", result.createdInputs.size()},
                                                    {"newOutputs", result.createdOutputs.size()}});
  }
  // Read again after the write, so the result shows the labels as the store now holds them.
  result.inputs = store_.allInputs();
  result.outputs = store_.allOutputs();
  co_return result;
}

std::string_view modeText(HWLabelDetector::Mode mode) {
  return mode == HWLabelDetector::Mode::replace ? "replace" : "merge";
}

// The match is exact and case-sensitive: "Merge" or an empty text gives no mode, and the caller
// decides what that means.
std::optional<HWLabelDetector::Mode> modeFromText(std::string_view text) {
  if (text == "merge") return HWLabelDetector::Mode::merge;
  if (text == "replace") return HWLabelDetector::Mode::replace;
  return std::nullopt;
}

}  // namespace zx4
