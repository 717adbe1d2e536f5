#pragma once
// The vocabulary of the audio hardware layer: object ids, property addresses
// with their four-character selectors, status codes, and the typed values a
// property holds. The device layer speaks only this vocabulary, so it reads
// the simulated hardware exactly as it would read a real one.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/audio_io.hpp"
#include "platform/plist_value.hpp"

namespace zx4::platform {

using ObjectID = std::uint32_t;
using PropertySelector = std::uint32_t;
using PropertyScope = std::uint32_t;
using PropertyElement = std::uint32_t;

// 'abcd' as the big-endian 32-bit number the hardware layer uses.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

inline constexpr ObjectID kUnknownObject = 0;
inline constexpr ObjectID kSystemObject = 1;

namespace Scope {
inline constexpr PropertyScope global = fourCharCode("glob");
inline constexpr PropertyScope input = fourCharCode("inpt");
inline constexpr PropertyScope output = fourCharCode("outp");
}  // namespace Scope

inline constexpr PropertyElement kElementMain = 0;

struct PropertyAddress {
  PropertySelector selector = 0;
  PropertyScope scope = Scope::global;
  PropertyElement element = kElementMain;

  friend bool operator==(const PropertyAddress&, const PropertyAddress&) = default;
};

// A property of the whole object, on its main element.
inline constexpr PropertyAddress globalAddress(PropertySelector selector) {
  return {selector, Scope::global, kElementMain};
}

namespace Selector {
// System object.
inline constexpr PropertySelector devices = fourCharCode("dev#");
inline constexpr PropertySelector defaultInputDevice = fourCharCode("dIn ");
inline constexpr PropertySelector defaultOutputDevice = fourCharCode("dOut");
// The servers whose client library does not answer (AudioHardware::serverStalls).
inline constexpr PropertySelector serverStalls = fourCharCode("stl#");
// Every device.
inline constexpr PropertySelector name = fourCharCode("lnam");
inline constexpr PropertySelector manufacturer = fourCharCode("lmak");
inline constexpr PropertySelector deviceUID = fourCharCode("uid ");
inline constexpr PropertySelector transportType = fourCharCode("tran");
inline constexpr PropertySelector clockDomain = fourCharCode("clkd");
inline constexpr PropertySelector streamConfiguration = fourCharCode("slay");
inline constexpr PropertySelector nominalSampleRate = fourCharCode("nsrt");
inline constexpr PropertySelector availableNominalSampleRates = fourCharCode("nsr#");
inline constexpr PropertySelector bufferFrameSize = fourCharCode("fsiz");
inline constexpr PropertySelector bufferFrameSizeRange = fourCharCode("fsz#");
inline constexpr PropertySelector deviceIsAlive = fourCharCode("livn");
inline constexpr PropertySelector processorOverload = fourCharCode("over");
inline constexpr PropertySelector elementName = fourCharCode("lchn");
// Aggregate devices.
inline constexpr PropertySelector fullSubDeviceList = fourCharCode("grup");
inline constexpr PropertySelector activeSubDeviceList = fourCharCode("agrp");
inline constexpr PropertySelector composition = fourCharCode("acom");
}  // namespace Selector

namespace TransportType {
inline constexpr std::uint32_t unknown = 0;
inline constexpr std::uint32_t builtIn = fourCharCode("bltn");
inline constexpr std::uint32_t aggregate = fourCharCode("grup");
inline constexpr std::uint32_t virtualDevice = fourCharCode("virt");
inline constexpr std::uint32_t usb = fourCharCode("usb ");
inline constexpr std::uint32_t pci = fourCharCode("pci ");
inline constexpr std::uint32_t thunderbolt = fourCharCode("thun");
// A JACK server: its own clock, never a sub-device of an aggregate.
inline constexpr std::uint32_t jackServer = fourCharCode("jack");
}  // namespace TransportType

// Status codes of the hardware layer and of the output unit.
namespace HardwareStatus {
inline constexpr Status unknownProperty = static_cast<Status>(fourCharCode("who?"));
inline constexpr Status badPropertySize = static_cast<Status>(fourCharCode("!siz"));
inline constexpr Status illegalOperation = static_cast<Status>(fourCharCode("nope"));
inline constexpr Status badObject = static_cast<Status>(fourCharCode("!obj"));
inline constexpr Status badDevice = static_cast<Status>(fourCharCode("!dev"));
inline constexpr Status unsupportedFormat = static_cast<Status>(fourCharCode("!dat"));
inline constexpr Status unspecified = static_cast<Status>(fourCharCode("what"));
}  // namespace HardwareStatus

namespace UnitStatus {
inline constexpr Status invalidProperty = -10879;
inline constexpr Status invalidParameter = -10878;
inline constexpr Status invalidElement = -10877;
inline constexpr Status noConnection = -10876;
inline constexpr Status tooManyFramesToProcess = -10874;
inline constexpr Status formatNotSupported = -10868;
inline constexpr Status uninitialized = -10867;
inline constexpr Status invalidScope = -10866;
inline constexpr Status invalidPropertyValue = -10851;
inline constexpr Status initialized = -10849;
inline constexpr Status paramError = -50;
}  // namespace UnitStatus

// One range of a device's offered nominal rates or buffer sizes.
struct ValueRange {
  double minimum = 0.0;
  double maximum = 0.0;
  friend bool operator==(const ValueRange&, const ValueRange&) = default;
};

// A stream configuration: the channel count of each buffer (stream) of one
// direction, in stream order.
struct StreamConfiguration {
  std::vector<std::uint32_t> bufferChannels;
  friend bool operator==(const StreamConfiguration&, const StreamConfiguration&) = default;
};

// What a property read delivers. `std::monostate` is a successful read that
// delivered nothing (a null string reference, say).
using PropertyData =
    std::variant<std::monostate, std::uint32_t, double, std::string, std::vector<std::uint32_t>,
                 ValueRange, std::vector<ValueRange>, std::vector<std::string>,
                 StreamConfiguration, PlistDictionary>;

// The byte size a value of that shape occupies in the hardware layer's own
// layout (4 per id, 8 per float or reference, 16 per range).
std::uint32_t propertyDataSize(const PropertyData& data);

// A typed read: `status` is the call's status; a successful call whose value
// is absent delivered nothing.
template <typename T>
struct PropertyRead {
  Status status = HardwareStatus::unspecified;
  std::optional<T> value;

  bool succeeded() const { return status == kStatusOk && value.has_value(); }
};

}  // namespace zx4::platform
