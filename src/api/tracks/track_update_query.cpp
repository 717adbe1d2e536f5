/*
 * Turns a parsed query into a TrackUpdateRequest that holds every accepted value twice: typed in
 * settings, and as a JSON field in changes. The two must be filled together, or the announced
 * change would differ from the requested one. An absent key touches neither, and a number or id
 * that does not parse counts as absent. A control character in a text or a number out of range
 * throws instead, so the caller gets no request at all.
 */
#include "api/tracks/track_update_query.hpp"

#include <cctype>

#include "api/tracks/track_request_values.hpp"
#include "api/tracks/track_value_error.hpp"
#include "common/text/control_character_error.hpp"
#include "common/uuid.hpp"

namespace zx4 {
namespace {

using QueryParser::Query;

// The view points into the query, which must outlive it; that is why the decoders copy texts into
// settings.
std::optional<std::string_view> valueOf(const Query& query, std::string_view key) {
  const auto found = query.find(key);
  if (found == query.end()) return std::nullopt;
  return std::string_view(found->second);
}

// "none" in any letter case clears the field.
bool isNone(std::string_view value) {
  constexpr std::string_view none = "none";
  if (value.size() != none.size()) return false;
  for (std::size_t i = 0; i < none.size(); ++i) {
    // tolower is undefined for negative values, so the cast is needed where char is signed. "None"
    // and "NONE" match; "none " already failed on its length.
    if (std::tolower(static_cast<unsigned char>(value[i])) != none[i]) return false;
  }
  return true;
}

// Text that is no finite number, "inf" included, gives none; only a real number outside the
// limits, which are themselves allowed, throws.
std::optional<float> level(const Query& query, std::string_view key) {
  const auto text = valueOf(query, key);
  const auto value = text ? parseFiniteFloat(*text) : std::nullopt;
  if (value && (*value < TrackValueError::kLowestLevelDb || *value > TrackValueError::kHighestLevelDb)) {
    throw TrackValueError::levelOutOfRange(key, *value);
  }
  return value;
}

// Zero is a valid time. "-5" throws, while "5x" is not a number and leaves the time unset.
std::optional<float> gateTime(const Query& query, std::string_view key) {
  const auto text = valueOf(query, key);
  const auto value = text ? parseFiniteFloat(*text) : std::nullopt;
  if (value && (*value < 0.0f || *value > TrackValueError::kLongestGateTimeMs)) {
    throw TrackValueError::gateTimeOutOfRange(key, *value);
  }
  return value;
}

// The numbers both routes read; every value is checked before any is used.
void decodeLevelsAndGateTimes(const Query& query, TrackUpdateRequest& request) {
  auto& settings = request.settings;
  // All four are read before the first change is added, so a bad release time throws while changes
  // still has none of these numbers.
  settings.threshold = level(query, "threshold");
  settings.inputGain = level(query, "gain");
  settings.attackTimeMs = gateTime(query, "attackTimeMs");
  settings.releaseTimeMs = gateTime(query, "releaseTimeMs");
  if (settings.threshold) request.changes.emplace_back("threshold", *settings.threshold);
  if (settings.inputGain) request.changes.emplace_back("gain", *settings.inputGain);
  if (settings.attackTimeMs) request.changes.emplace_back("attackTimeMs", *settings.attackTimeMs);
  if (settings.releaseTimeMs) request.changes.emplace_back("releaseTimeMs", *settings.releaseTimeMs);
}

// Every text of the query is shown in names, file names and logs.
void requirePrintableTexts(const Query& query) {
  for (const std::string_view key : {"location", "sublocation", "lang", "customName"}) {
    if (const auto text = valueOf(query, key)) requirePrintable(*text, key);
  }
}

void decodeNaming(const Query& query, TrackUpdateRequest& request) {
  // Runs before any text is stored, so a bad customName also stops a good location.
  requirePrintableTexts(query);
  auto& settings = request.settings;
  if (const auto location = valueOf(query, "location")) {
    // "none" has no special meaning for the location or the language: it is stored as that text.
    settings.location = std::string(*location);
    request.changes.emplace_back("location", *location);
  }
  if (const auto sublocation = valueOf(query, "sublocation")) {
    if (isNone(*sublocation)) {
      // Clearing needs its own flag, since an empty sublocation in settings already means "not
      // mentioned". The change is written as null.
      settings.clearSublocation = true;
      request.changes.emplace_back("sublocation", json::Null{});
    } else {
      settings.sublocation = std::string(*sublocation);
      request.changes.emplace_back("sublocation", *sublocation);
    }
  }
  if (const auto language = valueOf(query, "lang")) {
    settings.language = std::string(*language);
    // The query calls this "lang", the change "language".
    request.changes.emplace_back("language", *language);
  }
  if (const auto customName = valueOf(query, "customName")) {
    if (isNone(*customName)) {
      settings.clearCustomName = true;
      request.changes.emplace_back("customName", json::Null{});
    } else {
      settings.customName = std::string(*customName);
      request.changes.emplace_back("customName", *customName);
    }
  }
}

void decodeInputAndState(const Query& query, TrackUpdateRequest& request) {
  auto& settings = request.settings;
  if (const auto label = valueOf(query, "hwInputLabelId")) {
    if (isNone(*label)) {
      // Three outcomes: "none" clears the input, a UUID sets it, and any other text changes
      // nothing.
      settings.clearHwInput = true;
      request.changes.emplace_back("hwInputLabelId", json::Null{});
    } else if (const auto id = UUID::parse(*label)) {
      settings.hwInputLabelId = *id;
      request.changes.emplace_back("hwInputLabelId", id->text());
    }
  }
  if (const auto text = valueOf(query, "trackState")) {
    // Any 32-bit unsigned number is taken, with no check that it is a known state; "-1" does not
    // parse and is skipped.
    if (const auto state = parseUnsigned32(*text)) {
      settings.trackState = *state;
      request.changes.emplace_back("trackState", *state);
    }
  }
  if (const auto enabled = QueryParser::boolOptional(query, "secondaryRecordingEnabled")) {
    settings.secondaryRecordingEnabled = *enabled;
    request.changes.emplace_back("secondaryRecordingEnabled", *enabled);
  }
}

}  // namespace

// The order decides which error is thrown when several values are bad: texts come before numbers.
TrackUpdateRequest decodeTrackUpdate(const Query& query) {
  TrackUpdateRequest request;
  decodeNaming(query, request);
  decodeLevelsAndGateTimes(query, request);
  decodeInputAndState(query, request);
  return request;
}

// Only the four numbers are read, so a location or trackState in this query has no effect.
TrackUpdateRequest decodeAllTracksUpdate(const Query& query) {
  TrackUpdateRequest request;
  decodeLevelsAndGateTimes(query, request);
  return request;
}

}  // namespace zx4
