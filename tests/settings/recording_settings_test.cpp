/*
 * Covers recording settings at three points: decoding stored JSON, validating a settings object,
 * and turning a split size into bytes. Decoding repairs values of the right type that are out of
 * range or unknown, and throws on wrong types or missing required keys. Validation repairs
 * nothing: it returns the settings unchanged or throws the first error. Some values therefore pass
 * decoding and are refused only by validation, such as a split size of 0 or a negative attack
 * time.
 */
#include "settings/recording_settings.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>

#include "settings/json_read.hpp"
#include "settings/store_test_support.hpp"

namespace zx4 {
namespace {

// Returns a fresh object on each call, so one row's edit cannot leak into the next. It leaves out
// the secondary, split size and flush interval keys, which lets the tests see how their absence is
// handled.
nlohmann::json recordingObject() {
  return nlohmann::json::parse(R"({"primaryPath": "/rec", "primaryFormat": "wav", "prerollSeconds": 3,
    "bitDepth": 24, "fileNamePattern": "{location}.{ext}", "attackTimeMs": 0, "releaseTimeMs": 2000})");
}

TEST(RecordingSettingsReading, StoredValuesAreCoercedWithTheirWarnings) {
  struct Case {
    const char* key;
    nlohmann::json value;
    const char* warning;  // none: no warning
    // Compared as a whole, so an extra or missing log field fails the row as much as a wrong value
    // does.
    test::LogMetadataPairs metadata;
    std::function<void(const RecordingSettings&)> check;
  };
  // Bit depth goes to the nearer of 16 and 24, and a tie goes down: 20 is 4 away from both and
  // becomes 16, while 21 becomes 24. Preroll is clamped to 0.5 to 30 with a warning, but the flush
  // interval is clamped to 5 to 60 silently, with null giving 20. Format names are case-sensitive,
  // so "WAV" warns even though the fallback is wav. A path of only blanks counts as empty, yet
  // blanks around a real path are kept.
  const Case cases[] = {
      {"primaryPath", "   ", "Settings file has an empty primaryPath, falling back to default",
       {{"default", "~/Documents/ZX4/Recordings"}},
       [](const auto& s) { EXPECT_EQ(s.primaryPath, "~/Documents/ZX4/Recordings"); }},
      {"primaryPath", " /a b ", nullptr, {}, [](const auto& s) { EXPECT_EQ(s.primaryPath, " /a b "); }},
      {"primaryFormat", "WAV", "Settings file has an unknown format, falling back",
       {{"field", "primaryFormat"}, {"found", "WAV"}, {"used", "wav"}},
       [](const auto& s) { EXPECT_EQ(s.primaryFormat, AudioFileFormat::wav); }},
      {"secondaryFormat", "", nullptr, {}, [](const auto& s) { EXPECT_EQ(s.secondaryFormat, std::nullopt); }},
      {"secondaryFormat", nullptr, nullptr, {}, [](const auto& s) { EXPECT_EQ(s.secondaryFormat, std::nullopt); }},
      {"secondaryFormat", "ogg", "Settings file has an unknown format, falling back",
       {{"field", "secondaryFormat"}, {"found", "ogg"}, {"used", "wav"}},
       [](const auto& s) { EXPECT_EQ(s.secondaryFormat, AudioFileFormat::wav); }},
      {"secondaryFormat", "flac", nullptr, {}, [](const auto& s) { EXPECT_EQ(s.secondaryFormat, AudioFileFormat::flac); }},
      {"prerollSeconds", 0.5, nullptr, {}, [](const auto& s) { EXPECT_EQ(s.prerollSeconds, 0.5f); }},
      {"prerollSeconds", 0.4, "Settings file has an out-of-range prerollSeconds, clamped",
       {{"found", "0.4"}, {"used", "0.5"}}, [](const auto& s) { EXPECT_EQ(s.prerollSeconds, 0.5f); }},
      {"prerollSeconds", 45, "Settings file has an out-of-range prerollSeconds, clamped",
       {{"found", "45.0"}, {"used", "30.0"}}, [](const auto& s) { EXPECT_EQ(s.prerollSeconds, 30.0f); }},
      {"bitDepth", 20, "Settings file has an unsupported bitDepth, clamped", {{"found", "20"}, {"used", "16"}},
       [](const auto& s) { EXPECT_EQ(s.bitDepth, BitDepth::int16); }},
      {"bitDepth", 21, "Settings file has an unsupported bitDepth, clamped", {{"found", "21"}, {"used", "24"}},
       [](const auto& s) { EXPECT_EQ(s.bitDepth, BitDepth::int24); }},
      {"bitDepth", 8, "Settings file has an unsupported bitDepth, clamped", {{"found", "8"}, {"used", "16"}}, {}},
      {"bitDepth", std::numeric_limits<std::int64_t>::max(), "Settings file has an unsupported bitDepth, clamped",
       {{"found", "9223372036854775807"}, {"used", "24"}}, {}},
      {"bitDepth", 16, nullptr, {}, [](const auto& s) { EXPECT_EQ(s.bitDepth, BitDepth::int16); }},
      {"fsyncIntervalSeconds", 2, nullptr, {}, [](const auto& s) { EXPECT_EQ(s.fsyncIntervalSeconds, 5.0); }},
      {"fsyncIntervalSeconds", 90, nullptr, {}, [](const auto& s) { EXPECT_EQ(s.fsyncIntervalSeconds, 60.0); }},
      {"fsyncIntervalSeconds", nullptr, nullptr, {}, [](const auto& s) { EXPECT_EQ(s.fsyncIntervalSeconds, 20.0); }},
      {"fsyncIntervalSeconds", 7.5, nullptr, {}, [](const auto& s) { EXPECT_EQ(s.fsyncIntervalSeconds, 7.5); }},
      {"primarySplitSizeMB", 0, nullptr, {}, [](const auto& s) { EXPECT_EQ(s.primarySplitSizeMB, 0u); }},
      {"secondarySplitSizeMB", 18446744073709551615u, nullptr, {},
       [](const auto& s) { EXPECT_EQ(s.secondarySplitSizeMB, 18446744073709551615u); }},
      {"attackTimeMs", -5, nullptr, {}, [](const auto& s) { EXPECT_EQ(s.attackTimeMs, -5.0f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
    auto object = recordingObject();
    // A null in this table is stored as JSON null, unlike in the next test, where it means that
    // the key is removed.
    object[c.key] = c.value;
    test::LogCapture log;
    const auto settings = decodeRecordingSettings(object);
    const auto warnings = log.find("warning", "");
    if (c.warning == nullptr) {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].message, c.warning);
      EXPECT_EQ(warnings[0].metadata, c.metadata);
    }
    // Some rows leave the check empty because the "used" field in the warning already shows the
    // result; calling an empty std::function would throw.
    if (c.check) c.check(settings);
  }
}

TEST(RecordingSettingsReading, MissingRequiredKeysAndWrongTypesFail) {
  struct Case {
    const char* key;
    nlohmann::json value;  // null removes the key
  };
  // Only the range is repaired, never the type: a bit depth of 20 is replaced, but 24.5 is not an
  // integer and fails. Likewise -1 cannot be held by an unsigned split size, and numbers given as
  // strings are not converted.
  const Case cases[] = {{"fileNamePattern", nullptr}, {"primaryPath", nullptr}, {"attackTimeMs", nullptr},
                        {"prerollSeconds", "3"},      {"bitDepth", 24.5},      {"primarySplitSizeMB", -1},
                        {"secondaryPath", 3},         {"fsyncIntervalSeconds", "20"}};
  for (const auto& c : cases) {
    auto object = recordingObject();
    if (c.value.is_null()) {
      object.erase(c.key);
    } else {
      object[c.key] = c.value;
    }
    EXPECT_THROW(decodeRecordingSettings(object), JSONDecodeError) << c.key;
  }
}

TEST(RecordingSettingsReading, AbsentOptionalKeysAreLeftOutWhenWritten) {
  const auto settings = decodeRecordingSettings(recordingObject());
  EXPECT_EQ(settings.secondaryPath, std::nullopt);
  const std::string text = encodeRecordingSettings(settings).pretty();
  // Leaving these keys out, rather than writing null, keeps a file that never had them free of
  // them after a save.
  for (const char* key : {"secondaryPath", "secondaryFormat", "primarySplitSizeMB", "secondarySplitSizeMB"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
}

TEST(RecordingSettingsValidation, TheFirstFailingCheckDecides) {
  using Error = RecordingSettings::ValidationError;
  struct Case {
    const char* what;
    // Each edit starts from default settings, which are themselves valid as the first row shows,
    // so the error comes from the edit alone.
    std::function<void(RecordingSettings&)> edit;
    std::optional<Error> expected;
  };
  // With a blank path and a preroll of 50, the path is reported because it is checked first. An
  // equal secondary path conflicts only while the formats also match; flac lifts the conflict. An
  // empty secondary path is accepted. The split size must stay below 2^44 because 2^44 MiB times
  // 2^20 bytes is 2^64, one more than 64 bits can hold.
  const Case cases[] = {
      {"defaults", [](auto&) {}, std::nullopt},
      {"empty path and preroll 50", [](auto& s) { s.primaryPath = " \n"; s.prerollSeconds = 50; },
       Error::emptyPrimaryPath()},
      {"preroll 0.4", [](auto& s) { s.prerollSeconds = 0.4f; }, Error::prerollOutOfRange(0.4f)},
      {"preroll nan", [](auto& s) { s.prerollSeconds = std::nanf(""); }, Error::prerollOutOfRange(std::nanf(""))},
      {"preroll bounds", [](auto& s) { s.prerollSeconds = 30.0f; }, std::nullopt},
      {"same path and format", [](auto& s) { s.secondaryPath = s.primaryPath; }, Error::secondaryWriterConflict()},
      {"same path, other format", [](auto& s) { s.secondaryPath = s.primaryPath; s.secondaryFormat = AudioFileFormat::flac; },
       std::nullopt},
      {"empty secondary path", [](auto& s) { s.secondaryPath = ""; s.primaryPath = ""; s.primaryPath = "/x"; },
       std::nullopt},
      {"split size 0", [](auto& s) { s.primarySplitSizeMB = 0; }, Error::splitSizeOutOfRange("primarySplitSizeMB", 0)},
      {"split size 2^44", [](auto& s) { s.secondarySplitSizeMB = std::uint64_t{1} << 44; },
       Error::splitSizeOutOfRange("secondarySplitSizeMB", std::uint64_t{1} << 44)},
      {"split size 2^44 - 1", [](auto& s) { s.primarySplitSizeMB = (std::uint64_t{1} << 44) - 1; }, std::nullopt},
      {"negative attack", [](auto& s) { s.attackTimeMs = -1.0f; }, Error::gateTimeOutOfRange("attackTimeMs", -1.0f)},
      {"infinite release", [](auto& s) { s.releaseTimeMs = INFINITY; },
       Error::gateTimeOutOfRange("releaseTimeMs", INFINITY)},
      {"nan flush interval", [](auto& s) { s.fsyncIntervalSeconds = std::nan(""); },
       Error::fsyncIntervalNotFinite(std::nan(""))},
  };
  for (const auto& c : cases) {
    RecordingSettings settings;
    c.edit(settings);
    try {
      // A successful validation must hand back equal settings, so any silent clamping would fail
      // here.
      EXPECT_EQ(settings.validated(), settings) << c.what;
      EXPECT_FALSE(c.expected) << c.what;
    } catch (const Error& error) {
      ASSERT_TRUE(c.expected) << c.what << ": " << error.what();
      // The NaN rows need an error comparison that treats two NaN values as equal, since the
      // ordinary floating-point comparison of NaN with itself is false.
      EXPECT_EQ(error, *c.expected) << c.what << ": " << error.what();
    }
  }
}

// Sizes are counted in units of 1,048,576 bytes, and no size means 2048 of them. For wav and bwf,
// in any letter case, the result is capped: 4000 would be 4,194,304,000 but becomes 4,187,593,113,
// while 3993 gives 4,186,963,968 and stays just under. The flac row keeps the full 4,194,304,000.
// From 2^44 upwards the product no longer fits, so it saturates at the largest 64-bit value
// instead of wrapping round to a small one, and the wav cap still applies after that. Zero stays
// zero.
TEST(RecordingSettings, EffectiveSplitBytes) {
  struct Case {
    std::optional<std::uint64_t> megabytes;
    const char* format;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {std::nullopt, "wav", 2'147'483'648u},
      {4000, "WAV", 4'187'593'113u},
      {4000, "flac", 4'194'304'000u},
      {3993, "bwf", 4'186'963'968u},
      {0, "wav", 0},
      {(std::uint64_t{1} << 44) - 1, "mp3", ((std::uint64_t{1} << 44) - 1) * 1'048'576u},
      {std::uint64_t{1} << 44, "aac", std::numeric_limits<std::uint64_t>::max()},
      {std::numeric_limits<std::uint64_t>::max(), "Bwf", RecordingSettings::hardLimitWavBytes},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecordingSettings::effectiveSplitBytes(c.megabytes, c.format), c.bytes) << c.format;
  }
}

}  // namespace
}  // namespace zx4
