#pragma once
// The query of PUT "/api/engine/config": four optional unsigned 32-bit
// decimal numbers. A parameter that is absent, empty, negative, fractional,
// too large or not a number counts as not given.

#include <cstdint>
#include <optional>

#include "server/query_parser.hpp"

namespace zx4 {

struct WantedConfigurationQuery {
  std::optional<std::uint32_t> inputDeviceID;
  std::optional<std::uint32_t> outputDeviceID;
  std::optional<double> sampleRate;
  std::optional<std::uint32_t> bufferSize;

  static WantedConfigurationQuery parse(const QueryParser::Query& query);
};

}  // namespace zx4
