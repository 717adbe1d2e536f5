/*
 * Splits a query string into a map once, after which the typed reads look values up in it without
 * changing it. parse decodes values through percentDecoded, so the reads see decoded text. Each
 * read handles an absent key itself, so callers need not test for one first.
 */
#include "server/query_parser.hpp"

#include <cctype>
#include <limits>

#include "common/text/hex_digit.hpp"
#include "server/utf8.hpp"

namespace zx4::QueryParser {
namespace {

std::string lowercased(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two characters must follow the "%": "%4" fails here, while "%41" gives 4 * 16 + 1 = 65, the
    // letter "A".
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    // Passing over both digits means decoded text is not decoded again: "%2541" gives "%41".
    i += 2;
  }
  // Checked on the whole result, since one character may be spread over several escapes, as in
  // "%C3%A9".
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

Query parse(std::optional<std::string_view> query) {
  Query result;
  if (!query) return result;
  std::size_t start = 0;
  while (start < query->size()) {
    std::size_t end = query->find('&', start);
    if (end == std::string_view::npos) end = query->size();
    std::string_view field = query->substr(start, end - start);
    start = end + 1;
    const auto keyStart = field.find_first_not_of('=');
    if (keyStart == std::string_view::npos) continue;
    field.remove_prefix(keyStart);
    const auto equals = field.find('=');
    // "a=1&a=" keeps "1", because a field without a value is dropped before it can replace
    // anything. "==a=b=c" gives key "a" and value "b=c".
    if (equals == std::string_view::npos || equals + 1 == field.size()) continue;
    const std::string_view raw = field.substr(equals + 1);
    result.insert_or_assign(std::string(field.substr(0, equals)), percentDecoded(raw).value_or(std::string(raw)));
  }
  return result;
}

std::uint32_t uint32(const Query& query, std::string_view key, std::uint32_t fallback) {
  const auto found = query.find(key);
  if (found == query.end() || found->second.empty()) return fallback;
  std::string_view text = found->second;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return fallback;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return fallback;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the 64-bit sum from overflowing however long the text is:
    // 4294967295 passes, 4294967296 gives the fallback.
    if (value > std::numeric_limits<std::uint32_t>::max()) return fallback;
  }
  if (negative && value != 0) return fallback;
  return static_cast<std::uint32_t>(value);
}

bool spellsNonFinite(const Query& query, std::string_view key) {
  const auto found = query.find(key);
  if (found == query.end()) return false;
  std::string_view text = found->second;
  // Only one sign is removed, so "+-inf" does not match.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  const std::string word = lowercased(text);
  return word == "nan" || word == "inf" || word == "infinity";
}

std::optional<bool> boolOptional(const Query& query, std::string_view key) {
  const auto found = query.find(key);
  if (found == query.end()) return std::nullopt;
  const std::string word = lowercased(found->second);
  if (word == "true" || word == "1" || word == "yes") return true;
  if (word == "false" || word == "0" || word == "no") return false;
  return std::nullopt;
}

}  // namespace zx4::QueryParser
