#include "api/engine/wanted_configuration_query.hpp"

#include <string>

namespace zx4 {
namespace {

// Every number is a possible value, so two reads with different fallbacks
// tell a value apart from a parameter that is not a number.
std::optional<std::uint32_t> givenNumber(const QueryParser::Query& query, std::string_view key) {
  if (QueryParser::spellsNonFinite(query, key)) {
    throw WantedConfigurationError::notFinite(key, query.find(key)->second);
  }
  const std::uint32_t first = QueryParser::uint32(query, key, 0);
  if (first != 0) return first;
  if (QueryParser::uint32(query, key, 1) != 0) return std::nullopt;
  return 0u;
}

}  // namespace

WantedConfigurationError WantedConfigurationError::notFinite(std::string_view key, std::string_view value) {
  return {WantedConfigurationErrorCase::notFinite,
          std::string(key) + " must be a whole number, not '" + std::string(value) + "'; nothing was changed"};
}

WantedConfigurationQuery WantedConfigurationQuery::parse(const QueryParser::Query& query) {
  WantedConfigurationQuery wanted;
  wanted.inputDeviceID = givenNumber(query, "inputDeviceId");
  wanted.outputDeviceID = givenNumber(query, "outputDeviceId");
  if (const auto rate = givenNumber(query, "sampleRate")) wanted.sampleRate = static_cast<double>(*rate);
  wanted.bufferSize = givenNumber(query, "bufferSize");
  return wanted;
}

}  // namespace zx4
