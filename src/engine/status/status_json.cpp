#include "engine/status/status_json.hpp"

#include <string_view>

#include "engine/status/health_json.hpp"
#include "engine/status/json_number_forms.hpp"
#include "engine/status/levels_json.hpp"

namespace zx4::JSONSerializer {
namespace {

using namespace NumberForms;

// Starts one member of an indented object: the separator of the previous
// member, the line break, the indentation, the key and a blank.
class IndentedObject {
 public:
  IndentedObject(std::string& out, std::string_view indent) : out_(out), indent_(indent) {
    out_ += '{';
  }

  std::string& member(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '\n';
    out_ += indent_;
    out_ += '"';
    out_ += key;
    out_ += "\": ";
    return out_;
  }

  // Closes the object at the enclosing indentation.
  void close(std::string_view enclosingIndent) {
    out_ += '\n';
    out_ += enclosingIndent;
    out_ += '}';
  }

 private:
  std::string& out_;
  std::string_view indent_;
  bool first_ = true;
};

void appendStatusCounters(IndentedObject& object, const EngineStatus& status) {
  const MeteringSnapshot& s = status.snapshot;
  appendBool(object.member("running"), status.running);
  appendBool(object.member("monitoringEnabled"), status.monitoringEnabled);
  appendUnsigned(object.member("samplesProcessed"), s.samplesProcessed);
  appendFloat(object.member("cpuUsagePercent"), s.cpuUsagePercent);
  appendOneDecimalOrNull(object.member("processCpuPercent"), s.processCpuPercent);
  appendDouble(object.member("lastCallbackDurationMs"), s.lastCallbackDurationMs);
  appendDouble(object.member("maxCallbackDurationMs"), s.maxCallbackDurationMs);
  appendUnsigned(object.member("budgetOverrunCount"), s.budgetOverrunCount);
  appendUnsigned(object.member("actualFramesPerCallback"), s.actualFramesPerCallback);
  appendUnsigned(object.member("requestedBufferSize"), s.requestedBufferSize);
  appendDouble(object.member("budgetMs"), s.budgetMs);
}

void appendConfig(std::string& out, const EngineStatus& status) {
  IndentedObject config(out, "        ");
  appendWholePart(config.member("sampleRate"), status.sampleRate);
  appendUnsigned(config.member("bufferSize"), status.bufferSize);
  appendUnsigned(config.member("inputDeviceId"), status.inputDeviceId);
  appendUnsigned(config.member("outputDeviceId"), status.outputDeviceId);
  appendUnsigned(config.member("inputChannelCount"), status.inputChannelCount);
  appendUnsigned(config.member("outputChannelCount"), status.outputChannelCount);
  config.close("    ");
}

}  // namespace

std::string serialize(const EngineStatus& status) {
  const MeteringSnapshot& s = status.snapshot;
  std::string out;
  out.reserve(estimatedLevelsLength(s) + 512);
  IndentedObject object(out, "    ");
  appendStatusCounters(object, status);

  IndentedObject channels(object.member("channels"), "        ");
  appendChannelArray(channels.member("inputs"), s.inputs);
  appendChannelArray(channels.member("outputs"), s.outputs);
  channels.close("    ");

  appendTrackArray(object.member("tracks"), s.tracks);
  appendBusArray(object.member("buses"), s.buses);
  appendHealth(object.member("health"), s.health);
  appendConfig(object.member("config"), status);
  object.close("");
  return out;
}

std::string serializeChannels(const MeteringSnapshot& snapshot) {
  std::string out;
  out.reserve((snapshot.inputs.size() + snapshot.outputs.size()) * 56 + 128);
  IndentedObject object(out, "    ");
  appendChannelArray(object.member("inputs"), snapshot.inputs);
  appendChannelArray(object.member("outputs"), snapshot.outputs);
  appendInteger(object.member("inputChannelCount"),
                static_cast<std::int64_t>(snapshot.inputs.size()));
  appendInteger(object.member("outputChannelCount"),
                static_cast<std::int64_t>(snapshot.outputs.size()));
  object.close("");
  return out;
}

}  // namespace zx4::JSONSerializer
