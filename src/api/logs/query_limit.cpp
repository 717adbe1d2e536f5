#include "api/logs/query_limit.hpp"

#include <charconv>

namespace zx4 {

std::optional<std::int64_t> signedDecimal(std::string_view text) {
  // from_chars takes a "-" but not a "+"; one sign at most, and a sign on
  // its own is no number.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> queryLimit(const QueryParser::Query& query) {
  const auto found = query.find("limit");
  if (found == query.end()) return std::nullopt;
  return signedDecimal(found->second);
}

}  // namespace zx4
