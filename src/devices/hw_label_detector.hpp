#pragma once
// Creates hardware labels for the channels of the devices the engine is
// configured with, from the names the devices report, and either adds them
// to the existing labels (merge) or replaces all labels (replace). Runs on
// the control strand for the label service, which then resyncs and
// broadcasts.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/typed_error.hpp"
#include "devices/hw_label_engine.hpp"
#include "settings/hw_label.hpp"

namespace zx4 {

class HWLabelStore;

enum class HWLabelDetectionErrorCase { engineNotConfigured };

class HWLabelDetectionError : public TypedError<HWLabelDetectionErrorCase> {
 public:
  static HWLabelDetectionError engineNotConfigured() {
    return {HWLabelDetectionErrorCase::engineNotConfigured,
            "Engine not configured - start the engine first to detect I/O"};
  }

  // Detection waits for a running engine.
  HTTPStatus httpStatus() const noexcept override { return HTTPStatuses::conflict; }

 private:
  using TypedError::TypedError;
};

class HWLabelDetector {
 public:
  enum class Mode { merge, replace };
  using DetectionError = HWLabelDetectionError;

  struct DetectionResult {
    Mode mode = Mode::merge;
    std::vector<HWLabel> createdInputs;   // in channel order
    std::vector<HWLabel> createdOutputs;
    std::vector<HWLabel> inputs;  // every label after the detection, by hwIndex
    std::vector<HWLabel> outputs;
  };

  // The channels of one side as the device reports them.
  struct Side {
    HWType hwType = HWType::input;
    std::uint32_t channelCount = 0;
    std::optional<std::string> deviceName;
    std::map<std::uint32_t, std::string> channelNames;  // 0-based; only non-empty names
    std::string_view prefix;                            // "In" or "Out"
  };

  HWLabelDetector(HWLabelEngine& engine, HWLabelStore& store) : engine_(engine), store_(store) {}

  // Throws DetectionError when the engine has no channels on either side,
  // and the store's errors unchanged.
  boost::asio::awaitable<DetectionResult> detect(Mode mode);

  // Merge builds labels only for indices without a label on that side.
  // Replace builds one per channel, and a channel that already has a label
  // keeps that label's id, so tracks and outputs that name it keep working.
  static std::vector<HWLabel> buildSide(const Side& side, const std::vector<HWLabel>& existing,
                                        Mode mode);

 private:
  HWLabelEngine& engine_;
  HWLabelStore& store_;
};

std::string_view modeText(HWLabelDetector::Mode mode);
// "merge" or "replace", exactly; anything else gives none.
std::optional<HWLabelDetector::Mode> modeFromText(std::string_view text);

}  // namespace zx4
