#pragma once
// The query of PUT "/api/engine/config": four optional unsigned 32-bit
// decimal numbers. A parameter that is absent, empty, negative, fractional,
// too large or not a number counts as not given; one that spells a number
// that is not finite ("nan", "inf") is refused.

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/typed_error.hpp"
#include "server/query_parser.hpp"

namespace zx4 {

enum class WantedConfigurationErrorCase { notFinite };

class WantedConfigurationError : public TypedError<WantedConfigurationErrorCase> {
 public:
  static WantedConfigurationError notFinite(std::string_view key, std::string_view value);

  HTTPStatus httpStatus() const noexcept override { return HTTPStatuses::badRequest; }

 private:
  using TypedError::TypedError;
};

struct WantedConfigurationQuery {
  std::optional<std::uint32_t> inputDeviceID;
  std::optional<std::uint32_t> outputDeviceID;
  std::optional<double> sampleRate;
  std::optional<std::uint32_t> bufferSize;

  // Throws WantedConfigurationError for a value that is not finite.
  static WantedConfigurationQuery parse(const QueryParser::Query& query);
};

}  // namespace zx4
