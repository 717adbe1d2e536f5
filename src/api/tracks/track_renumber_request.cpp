/*
 * Decodes the renumber body all or nothing, so one unfit element discards the whole list.
 */
#include "api/tracks/track_renumber_request.hpp"

#include <limits>
#include <nlohmann/json.hpp>

namespace zx4 {
namespace {

std::optional<std::uint16_t> trackIdOf(const nlohmann::json& element) {
  if (element.is_number_unsigned()) {
    const auto id = element.get<std::uint64_t>();
    // Compared at 64 bits before the cast, which would wrap: 65537 would become 1.
    if (id > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    return static_cast<std::uint16_t>(id);
  }
  // A negative integer never fits; a float is not an integer.
  return std::nullopt;
}

}  // namespace

std::optional<TrackRenumberRequest> TrackRenumberRequest::decode(std::string_view body) {
  // With exceptions off, broken JSON gives a discarded value, which the object check below turns
  // away.
  const auto document = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;
  const auto found = document.find("trackIds");
  if (found == document.end() || !found->is_array()) return std::nullopt;
  TrackRenumberRequest request;
  for (const auto& element : *found) {
    const auto id = trackIdOf(element);
    if (!id) return std::nullopt;
    request.trackIds.push_back(*id);
  }
  // An empty array is accepted, and ids such as 0 or 300 pass: only the 16-bit range is checked
  // here.
  return request;
}

}  // namespace zx4
