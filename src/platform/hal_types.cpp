/*
 * Computes how many bytes a property value would take in the hardware layer's layout, by visiting
 * the variant with one overload per alternative.
 */
#include "platform/hal_types.hpp"

namespace zx4::platform {
namespace {

constexpr std::uint32_t kReferenceSize = 8;  // strings and dictionaries travel as references
constexpr std::uint32_t kRangeSize = 16;
constexpr std::uint32_t kBufferListHeader = 8;
constexpr std::uint32_t kBufferEntry = 16;

struct SizeOf {
  std::uint32_t operator()(std::monostate) const { return 0; }
  std::uint32_t operator()(std::uint32_t) const { return 4; }
  std::uint32_t operator()(double) const { return 8; }
  std::uint32_t operator()(const std::string&) const { return kReferenceSize; }
  // Four bytes per id, so three ids give 12 and an empty list gives 0.
  std::uint32_t operator()(const std::vector<std::uint32_t>& ids) const {
    return static_cast<std::uint32_t>(ids.size() * 4);
  }
  std::uint32_t operator()(const ValueRange&) const { return kRangeSize; }
  std::uint32_t operator()(const std::vector<ValueRange>& ranges) const {
    return static_cast<std::uint32_t>(ranges.size() * kRangeSize);
  }
  std::uint32_t operator()(const std::vector<std::string>& texts) const {
    return static_cast<std::uint32_t>(texts.size() * kReferenceSize);
  }
  // Two streams give 8 + 2 * 16 = 40, whatever their channel counts; no streams still give the
  // 8-byte header.
  std::uint32_t operator()(const StreamConfiguration& configuration) const {
    return kBufferListHeader +
           static_cast<std::uint32_t>(configuration.bufferChannels.size() * kBufferEntry);
  }
  std::uint32_t operator()(const PlistDictionary&) const { return kReferenceSize; }
};

}  // namespace

// A new alternative in PropertyData needs its own overload in SizeOf, or it may fail to compile or
// convert to another one.
std::uint32_t propertyDataSize(const PropertyData& data) { return std::visit(SizeOf{}, data); }

}  // namespace zx4::platform
