#include "devices/device_json.hpp"

#include "common/json/json_text.hpp"
#include "common/json/json_writer.hpp"

namespace zx4::JSONSerializer {
namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  json::appendEscaped(out, text);
  out += '"';
  return out;
}

std::string rateList(const std::vector<double>& rates) {
  std::string out = "[";
  for (std::size_t i = 0; i < rates.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(wholeHertz(rates[i]));
  }
  return out + "]";
}

std::string deviceObject(const AudioDevice& device) {
  const std::pair<const char*, std::string> members[] = {
      {"id", std::to_string(device.id)},
      {"name", quoted(device.name)},
      {"manufacturer", quoted(device.manufacturer)},
      {"uid", quoted(device.uid)},
      {"inputChannels", std::to_string(device.inputChannelCount)},
      {"outputChannels", std::to_string(device.outputChannelCount)},
      {"sampleRate", std::to_string(wholeHertz(device.sampleRate))},
      {"supportedSampleRates", rateList(device.supportedSampleRates)},
      {"isInput", device.inputChannelCount >= 1 ? "true" : "false"},
      {"isOutput", device.outputChannelCount >= 1 ? "true" : "false"},
  };
  std::string out = "{\n";
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out += ",\n";
    first = false;
    out += "    \"";
    out += key;
    out += "\": " + value;
  }
  return out + "\n}";
}

}  // namespace

std::string serializeDevices(const std::vector<AudioDevice>& devices) {
  std::string out = "[";
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (i > 0) out += ',';
    out += deviceObject(devices[i]);
  }
  return out + "]";
}

std::string serializeClockAdvisory(const ClockAdvisory& advisory) {
  json::JsonWriter writer;
  writer.beginObject().member("crossClock", advisory.crossClock);
  writer.member("sharedSystemOutput", advisory.sharedSystemOutput).member("badge", advisory.badge);
  writer.member("message", advisory.message).member("reminder", advisory.reminder);
  return writer.endObject().take();
}

}  // namespace zx4::JSONSerializer
