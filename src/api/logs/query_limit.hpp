#pragma once
// The "limit" of the log and audit reads: a signed decimal integer in the
// query, or none when it is absent, empty, not such a number or too large
// for a signed 64-bit integer. Each route decides its own default and range.

#include <cstdint>
#include <optional>
#include <string_view>

#include "server/query_parser.hpp"

namespace zx4 {

std::optional<std::int64_t> signedDecimal(std::string_view text);
std::optional<std::int64_t> queryLimit(const QueryParser::Query& query);

}  // namespace zx4
