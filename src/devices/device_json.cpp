/*
 * Turns device lists and clock advisories into JSON text through a JSONWriter that lives for one
 * call. The order of the writer calls is the order of the keys in the output, so moving a call
 * changes the text.
 */
#include "devices/device_json.hpp"

#include "common/json/json_writer.hpp"

namespace zx4::JSONSerializer {
namespace {

// Writes into the caller's open array. The rates go through wholeHertz, and isInput and isOutput
// are derived from the channel counts: 2 inputs and 0 outputs give true and false.
void writeDevice(json::JSONWriter& writer, const AudioDevice& device) {
  writer.beginObject(json::Layout::indented).member("id", device.id).member("name", device.name);
  writer.member("manufacturer", device.manufacturer).member("uid", device.uid);
  writer.member("inputChannels", device.inputChannelCount).member("outputChannels", device.outputChannelCount);
  writer.member("sampleRate", wholeHertz(device.sampleRate)).key("supportedSampleRates").beginArray();
  for (const double rate : device.supportedSampleRates) writer.value(wholeHertz(rate));
  writer.endArray().member("isInput", device.inputChannelCount >= 1);
  writer.member("isOutput", device.outputChannelCount >= 1).endObject();
}

}  // namespace

std::string serializeDevices(const std::vector<AudioDevice>& devices) {
  json::JSONWriter writer;
  writer.beginArray();
  for (const auto& device : devices) writeDevice(writer, device);
  return writer.endArray().take();
}

std::string serializeClockAdvisory(const ClockAdvisory& advisory) {
  json::JSONWriter writer;
  writer.beginObject().member("crossClock", advisory.crossClock);
  writer.member("sharedSystemOutput", advisory.sharedSystemOutput).member("badge", advisory.badge);
  writer.member("message", advisory.message).member("reminder", advisory.reminder);
  return writer.endObject().take();
}

}  // namespace zx4::JSONSerializer
