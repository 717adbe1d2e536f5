// Reading a device fixture: strict, so that a typing error in a test's
// fixture fails loudly instead of quietly simulating something else.

#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/device_set_spec.hpp"

namespace zx4::platform {
namespace {

using JSON = nlohmann::json;

// Being noreturn, this can end value-returning functions such as transport and signal without a
// return after it. A text such as "Invalid device fixture: devices[0].id: too large" is built from
// where and problem.
[[noreturn]] void invalid(const std::string& where, const std::string& problem) {
  throw DeviceFixtureError(DeviceFixtureErrorCase::invalid,
                           "Invalid device fixture: " + where + ": " + problem);
}

void requireKnownKeys(const JSON& object, const std::set<std::string>& known,
                      const std::string& where) {
  // This check has to come first: items() also walks a list, using its indexes as keys, so an
  // empty list would otherwise pass as an object without unknown keys.
  if (!object.is_object()) invalid(where, "expected an object");
  for (const auto& [key, value] : object.items()) {
    if (!known.contains(key)) invalid(where, "unknown key \"" + key + "\"");
  }
}

// Takes whole and fractional JSON numbers alike, so 48000 and 48000.0 give the same double; a
// quoted "48000" is refused.
double number(const JSON& value, const std::string& where) {
  if (!value.is_number()) invalid(where, "expected a number");
  return value.get<double>();
}

std::uint32_t unsignedNumber(const JSON& value, const std::string& where) {
  // A number written with a fraction, such as 512.0, is refused here even though its value is
  // whole. The signed branch admits non-negative integers that the JSON value happens to hold as
  // signed.
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    invalid(where, "expected a non-negative integer");
  }
  const auto number = value.get<std::uint64_t>();
  // Checked while still 64 bits wide, because the cast below would wrap: 4294967296 would become 0
  // instead of failing.
  if (number > 0xFFFFFFFFull) invalid(where, "too large");
  return static_cast<std::uint32_t>(number);
}

// Null is a legal value and comes back as nullopt, which callers keep distinct from a key that is
// absent.
std::optional<std::string> optionalText(const JSON& value, const std::string& where) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) invalid(where, "expected a text or null");
  return value.get<std::string>();
}

// The match is exact and case-sensitive. "aggregate" is not accepted as a text, since device sets
// that type itself when it reads subDevices. Values that are not texts reach the same error as
// unknown ones.
std::uint32_t transport(const JSON& value, const std::string& where) {
  static const std::pair<const char*, std::uint32_t> kinds[] = {
      {"builtIn", TransportType::builtIn}, {"usb", TransportType::usb},
      {"pci", TransportType::pci},         {"thunderbolt", TransportType::thunderbolt},
      {"virtual", TransportType::virtualDevice}, {"unknown", TransportType::unknown}};
  if (value.is_string()) {
    for (const auto& [text, code] : kinds) {
      if (value.get<std::string>() == text) return code;
    }
  }
  invalid(where, "expected one of builtIn, usb, pci, thunderbolt, virtual, unknown");
}

// A plain number is shorthand for one stream with that many channels: 2 gives {2}, while [2, 4]
// gives two streams with six channels in total. A plain 0 means no stream at all, whereas a 0
// inside a list stays as a stream without channels.
std::vector<std::uint32_t> streams(const JSON& value, const std::string& where) {
  if (value.is_array()) {
    std::vector<std::uint32_t> channels;
    for (const auto& stream : value) channels.push_back(unsignedNumber(stream, where));
    return channels;
  }
  const std::uint32_t channels = unsignedNumber(value, where);
  if (channels == 0) return {};
  return {channels};
}

std::vector<std::string> channelNames(const JSON& value, const std::string& where) {
  if (!value.is_array()) invalid(where, "expected a list of texts");
  std::vector<std::string> names;
  // Null entries are kept as empty texts rather than skipped, so that later names stay at the
  // index of their channel.
  for (const auto& name : value) names.push_back(optionalText(name, where).value_or(""));
  return names;
}

// A pair gives its two ends, so [32, 4096] becomes {32, 4096}; a single 48000 becomes {48000,
// 48000}. A list of another length falls through to number, which refuses it.
ValueRange range(const JSON& value, const std::string& where) {
  if (value.is_array() && value.size() == 2) {
    return {number(value[0], where), number(value[1], where)};
  }
  const double single = number(value, where);
  return {single, single};
}

std::vector<ValueRange> ranges(const JSON& value, const std::string& where) {
  if (!value.is_array()) invalid(where, "expected a list of rates or [minimum, maximum] pairs");
  std::vector<ValueRange> result;
  for (const auto& entry : value) result.push_back(range(entry, where));
  return result;
}

float level(const JSON& signal, const std::string& where) {
  // The contains test must guard the lookup, because operator[] on a const JSON object requires
  // the key to exist.
  return amplitudeFromDecibels(signal.contains("levelDb") ? number(signal["levelDb"], where) : -20.0);
}

SignalSpec signal(const JSON& value, const std::string& where) {
  requireKnownKeys(value, {"type", "levelDb", "frequency", "seed", "onSeconds", "offSeconds"}, where);
  const std::string type = value.value("type", "");
  // Read before the type is known, so a frequency that is not a number fails even for signals that
  // don't use one.
  const double frequency = value.contains("frequency") ? number(value["frequency"], where) : 1000.0;
  if (type == "silence") return SignalSpec::silence();
  if (type == "sine") return SignalSpec::sine(level(value, where), frequency);
  if (type == "noise") {
    return SignalSpec::noise(level(value, where),
                             value.contains("seed") ? unsignedNumber(value["seed"], where) : 1);
  }
  if (type == "burst") {
    return SignalSpec::burst(level(value, where), frequency,
                             value.contains("onSeconds") ? number(value["onSeconds"], where) : 1.0,
                             value.contains("offSeconds") ? number(value["offSeconds"], where) : 1.0);
  }
  if (type == "ramp") return SignalSpec::ramp();
  // Reached when no branch above has returned. Keys are checked against one list for all types, so
  // a sine may carry a seed, which is then ignored.
  invalid(where, "signal type must be silence, sine, noise, burst or ramp");
}

// Starts from the defaults of DeviceSpec and overwrites only what the fixture gives. The index
// serves both the error position and the default uid.
DeviceSpec device(const JSON& value, std::size_t index) {
  const std::string where = "devices[" + std::to_string(index) + "]";
  requireKnownKeys(value,
                   {"id", "name", "manufacturer", "uid", "transport", "clockDomain", "inputs",
                    "outputs", "inputNames", "outputNames", "sampleRate", "sampleRates",
                    "bufferSize", "bufferSizeRange", "alive", "signals", "subDevices"},
                   where);
  DeviceSpec blueprint;
  if (value.contains("id")) blueprint.id = unsignedNumber(value["id"], where + ".id");
  // Absent and null differ for name, manufacturer and uid: an absent key takes the default here,
  // while null leaves the field empty to simulate a failing read.
  blueprint.name = value.contains("name") ? optionalText(value["name"], where + ".name") : "Device";
  blueprint.manufacturer = value.contains("manufacturer")
                          ? optionalText(value["manufacturer"], where + ".manufacturer")
                          : "ZX4";
  blueprint.uid = value.contains("uid") ? optionalText(value["uid"], where + ".uid")
                                   : "device-" + std::to_string(index);
  if (value.contains("transport")) blueprint.transportType = transport(value["transport"], where + ".transport");
  if (value.contains("clockDomain")) blueprint.clockDomain = unsignedNumber(value["clockDomain"], where);
  if (value.contains("inputs")) blueprint.inputStreams = streams(value["inputs"], where + ".inputs");
  if (value.contains("outputs")) blueprint.outputStreams = streams(value["outputs"], where + ".outputs");
  if (value.contains("inputNames")) blueprint.inputChannelNames = channelNames(value["inputNames"], where);
  if (value.contains("outputNames")) blueprint.outputChannelNames = channelNames(value["outputNames"], where);
  if (value.contains("sampleRate")) blueprint.sampleRate = number(value["sampleRate"], where + ".sampleRate");
  // Replaces the default 44100 and 48000 entries as a whole; nothing is merged with them.
  if (value.contains("sampleRates")) blueprint.sampleRates = ranges(value["sampleRates"], where + ".sampleRates");
  if (value.contains("bufferSize")) blueprint.bufferSize = unsignedNumber(value["bufferSize"], where);
  if (value.contains("bufferSizeRange")) blueprint.bufferSizeRange = range(value["bufferSizeRange"], where);
  if (value.contains("alive")) {
    if (!value["alive"].is_boolean()) invalid(where + ".alive", "expected true or false");
    blueprint.alive = value["alive"].get<bool>();
  }
  if (value.contains("signals")) {
    if (!value["signals"].is_array()) invalid(where + ".signals", "expected a list");
    // Entries are appended in order, so the first signal belongs to the first input channel.
    for (const auto& entry : value["signals"]) blueprint.inputSignals.push_back(signal(entry, where + ".signals"));
  }
  if (value.contains("subDevices")) {
    const auto uids = channelNames(value["subDevices"], where + ".subDevices");
    blueprint.subDeviceUIDs = uids;
    // Must stay after the transport key is read, so that an aggregate keeps its type even if the
    // fixture also names a transport such as "usb".
    blueprint.transportType = TransportType::aggregate;
  }
  return blueprint;
}

}  // namespace

DeviceSetSpec parseDeviceFixture(std::string_view text) {
  JSON root;
  try {
    // Syntax errors of the JSON library are turned into DeviceFixtureError here, the type
    // deviceSetFromEnvironment catches.
    root = JSON::parse(text);
  } catch (const JSON::exception& error) {
    throw DeviceFixtureError(DeviceFixtureErrorCase::invalid,
                             std::string("Invalid device fixture: ") + error.what());
  }
  requireKnownKeys(root, {"devices", "defaultInput", "defaultOutput"}, "fixture");
  // The contains test comes first because root is not const, and operator[] would insert a missing
  // key as null.
  if (!root.contains("devices") || !root["devices"].is_array()) {
    invalid("fixture", "\"devices\" must be a list");
  }
  DeviceSetSpec set;
  for (std::size_t i = 0; i < root["devices"].size(); ++i) {
    set.devices.push_back(device(root["devices"][i], i));
  }
  if (root.contains("defaultInput")) {
    // An absent key leaves the UID unset, which selects the first suitable device; null becomes an
    // empty text, which means no default device.
    set.defaultInputUID = optionalText(root["defaultInput"], "defaultInput").value_or("");
  }
  if (root.contains("defaultOutput")) {
    set.defaultOutputUID = optionalText(root["defaultOutput"], "defaultOutput").value_or("");
  }
  return set;
}

DeviceSetSpec loadDeviceFixture(const std::string& path) {
  std::ifstream file(path);
  if (!file) {
    throw DeviceFixtureError(DeviceFixtureErrorCase::unreadable,
                             "Cannot read device fixture " + path);
  }
  std::stringstream content;
  content << file.rdbuf();
  // An empty file opens normally, so it fails in the parser as invalid, not as unreadable.
  return parseDeviceFixture(content.str());
}

}  // namespace zx4::platform
