#pragma once
// The query string of a request as a map of texts, and typed reads from it.
// Nothing here fails: malformed fields are ignored, bad numbers give the
// default, unknown words give none.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zx4::QueryParser {

using Query = std::map<std::string, std::string, std::less<>>;

// Fields split at "&"; leading "=" of a field are passed over, the key runs
// to the next "=" and stays encoded, the value is everything after it,
// percent-decoded (kept raw when the decoding fails; "+" stays "+"). A field
// without a value is ignored; a later key replaces an earlier one.
Query parse(std::optional<std::string_view> query);

// The value as a decimal unsigned 32-bit number ("+" allowed, "-" only before
// zero), or `fallback` when absent, empty or not such a number.
std::uint32_t uint32(const Query& query, std::string_view key, std::uint32_t fallback);

// Whether the value of `key` spells a number that is not finite: "nan",
// "inf" or "infinity" in any letter case, after at most one sign. No
// parameter takes such a value, so a route refuses it where other values
// that are not numbers count as not given.
bool spellsNonFinite(const Query& query, std::string_view key);

// "true", "1", "yes" / "false", "0", "no" in any case; none otherwise.
std::optional<bool> boolOptional(const Query& query, std::string_view key);

// Percent-decoding; none for a malformed escape or a result that is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace zx4::QueryParser
