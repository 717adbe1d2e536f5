#pragma once
// The number forms of the levels and status texts, appended in place.

#include <cstdint>
#include <optional>
#include <string>

namespace zx4::JSONSerializer::NumberForms {

// Shortest round-trip single or double precision; null when not finite.
void appendFloat(std::string& out, float value);
void appendDouble(std::string& out, double value);
// A level in dBFS; -100.0 when not finite.
void appendLevel(std::string& out, float level);
// Exactly two decimals (10.67); null when not finite.
void appendTwoDecimals(std::string& out, double value);
// One decimal (12.3); null when absent or not finite.
void appendOneDecimalOrNull(std::string& out, std::optional<double> value);
void appendUnsigned(std::string& out, std::uint64_t value);
void appendInteger(std::string& out, std::int64_t value);
void appendBool(std::string& out, bool value);
// The fraction dropped, saturated to the 64-bit range; 0 when not a number.
void appendWholePart(std::string& out, double value);

}  // namespace zx4::JSONSerializer::NumberForms
