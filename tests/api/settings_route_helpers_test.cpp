// The readers of settings PATCH bodies: what each JSON value gives every
// reader, the three outcomes of the nullable readers, which bodies are
// refused before reading, and the compact error answer.

#include "api/settings_route_helpers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "settings/json_read.hpp"

namespace zx4 {
namespace {

namespace Helpers = SettingsRouteHelpers;
using TextUpdate = Helpers::NullableUpdate<std::string>;
using SizeUpdate = Helpers::NullableUpdate<std::uint64_t>;

// One JSON value under the key "k", or no key at all when `value` is null.
struct ReaderCase {
  const char* value;  // JSON text of the member; nullptr leaves the key out
  // Also serves floatValue, whose expected answer is this number narrowed to float.
  std::optional<double> asDouble;
  std::optional<std::int64_t> asInt;
  std::optional<bool> asBool;
  std::optional<std::string> asString;
  // Unlike the plain optionals above, the nullable answers tell an absent key (unchanged) from a
  // present value that cannot be used (cleared).
  TextUpdate asNullableString;
  SizeUpdate asNullableSize;
};

// Splices the text in before parsing so that the spelling decides the JSON type: 24 parses as an
// integer and 24.0 as a floating-point number. A null pointer gives an object without the key,
// whereas the text "null" gives a key holding null.
nlohmann::json objectWith(const char* value) {
  if (value == nullptr) return nlohmann::json::object();
  return nlohmann::json::parse(std::string(R"({"k":)") + value + "}");
}

TEST(SettingsRouteHelpers, EachValueGivesEachReaderItsAnswer) {
  const auto unchanged = TextUpdate::unchanged();
  const auto clearedText = TextUpdate::cleared();
  const auto clearedSize = SizeUpdate::cleared();
  // The number readers take whole numbers in either spelling, so 24.0 reads as 24 but 24.5 gives
  // no integer, and neither text nor booleans are converted. For the nullable readers only a
  // missing key means unchanged. An empty string clears a text while blanks are kept, and a size
  // is cleared by 0, a negative, a fraction or a non-number.
  const ReaderCase cases[] = {
      {nullptr, {}, {}, {}, {}, unchanged, SizeUpdate::unchanged()},
      {"null", {}, {}, {}, {}, clearedText, clearedSize},
      {"3", 3.0, 3, {}, {}, clearedText, SizeUpdate::set(3)},
      {"24.0", 24.0, 24, {}, {}, clearedText, SizeUpdate::set(24)},
      {"24.5", 24.5, {}, {}, {}, clearedText, clearedSize},
      {"2048", 2048.0, 2048, {}, {}, clearedText, SizeUpdate::set(2048)},
      {"0", 0.0, 0, {}, {}, clearedText, clearedSize},
      {"-5", -5.0, -5, {}, {}, clearedText, clearedSize},
      {"1e19", 1e19, {}, {}, {}, clearedText, SizeUpdate::set(10'000'000'000'000'000'000u)},
      {"\"24\"", {}, {}, {}, "24", TextUpdate::set("24"), clearedSize},
      {"\"\"", {}, {}, {}, "", clearedText, clearedSize},
      {"\"  \"", {}, {}, {}, "  ", TextUpdate::set("  "), clearedSize},
      {"true", {}, {}, true, {}, clearedText, clearedSize},
      {"false", {}, {}, false, {}, clearedText, clearedSize},
      {"[1]", {}, {}, {}, {}, clearedText, clearedSize},
      {"{\"a\":1}", {}, {}, {}, {}, clearedText, clearedSize},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.value == nullptr ? "absent" : row.value);
    const nlohmann::json object = objectWith(row.value);
    EXPECT_EQ(Helpers::doubleValue(object, "k"), row.asDouble);
    EXPECT_EQ(Helpers::floatValue(object, "k"),
              row.asDouble ? std::optional<float>(static_cast<float>(*row.asDouble)) : std::nullopt);
    EXPECT_EQ(Helpers::intValue(object, "k"), row.asInt);
    EXPECT_EQ(Helpers::boolValue(object, "k"), row.asBool);
    EXPECT_EQ(Helpers::string(object, "k"), row.asString);
    EXPECT_EQ(Helpers::nullableString(object, "k"), row.asNullableString);
    EXPECT_EQ(Helpers::nullableUInt64(object, "k"), row.asNullableSize);
  }
}

TEST(SettingsRouteHelpers, KeysMatchExactlyAndNumbersKeepTheirRange) {
  const auto object = nlohmann::json::parse(R"({"Key":1,"big":1e300,"huge":1e19})");
  // The lookup is case-sensitive: "key" must not find "Key".
  EXPECT_EQ(Helpers::intValue(object, "key"), std::nullopt);
  EXPECT_EQ(Helpers::intValue(object, "Key"), 1);
  // Beyond single precision: an infinity that the caller's validation refuses.
  const auto big = Helpers::floatValue(object, "big");
  // Stops the test on an empty optional, since dereferencing one on the next line would be
  // undefined.
  ASSERT_TRUE(big.has_value());
  EXPECT_TRUE(std::isinf(*big));
  // The largest signed 64-bit value is about 9.22e18, so 1e19 gives no answer rather than a
  // wrapped or clamped one. The unsigned reader accepts it, as its limit is about 1.84e19.
  EXPECT_EQ(Helpers::intValue(object, "huge"), std::nullopt);
}

TEST(SettingsRouteHelpers, NullableUpdateAppliesItsOutcome) {
  // Each step starts from what the previous one left: 10 stays, becomes 20, then empties.
  // Beginning with a value is what makes unchanged and cleared distinguishable.
  std::optional<std::uint64_t> setting = 10;
  SizeUpdate::unchanged().applyTo(setting);
  EXPECT_EQ(setting, 10u);
  SizeUpdate::set(20).applyTo(setting);
  EXPECT_EQ(setting, 20u);
  SizeUpdate::cleared().applyTo(setting);
  EXPECT_EQ(setting, std::nullopt);
}

TEST(SettingsRouteHelpers, PatchBodyMustBeAnObject) {
  EXPECT_TRUE(Helpers::parsePatchBody(R"({"a":1})").is_object());
  try {
    Helpers::parsePatchBody("[]");
    // FAIL returns from the test at once, so the bodies further down are not tried if an array is
    // accepted.
    FAIL() << "an array was accepted";
  } catch (const Helpers::BadJSON& error) {
    EXPECT_EQ(error.kind(), Helpers::BadJSONCase::notADictionary);
    EXPECT_STREQ(error.what(), "Invalid JSON: not an object");
  }
  // The last four are valid JSON, yet they raise the same JSONDecodeError as broken text; the
  // array above has its own error and sentence.
  for (const char* body : {"", "{", "\"text\"", "12", "true", "null"}) {
    SCOPED_TRACE(body);
    EXPECT_THROW(Helpers::parsePatchBody(body), JSONDecodeError);
  }
}

TEST(SettingsRouteHelpers, ErrorAnswerIsCompactAndEscaped) {
  // The helper puts "Invalid request: " before the exception's what() text. The second sentence
  // holds a real newline, backslash and tab, which the raw string expects as two-character
  // escapes.
  const struct {
    const char* sentence;
    const char* body;
  } cases[] = {
      {"Invalid JSON: not an object", R"({"error":"Invalid request: Invalid JSON: not an object"})"},
      {"say \"hi\"\nback\\slash\ttab", R"({"error":"Invalid request: say \"hi\"\nback\\slash\ttab"})"},
  };
  for (const auto& row : cases) {
    const HTTPResponse answer = Helpers::patchErrorResponse(std::runtime_error(row.sentence));
    EXPECT_EQ(answer.status.code, 400);
    EXPECT_EQ(answer.status.reason, "Bad Request");
    // Content-Type must be the sole header, so a helper that set another one would fail here.
    ASSERT_EQ(answer.headers.fields().size(), 1u);
    EXPECT_EQ(answer.headers.first("Content-Type"), "application/json");
    EXPECT_EQ(answer.body, row.body);
  }
}

}  // namespace
}  // namespace zx4
