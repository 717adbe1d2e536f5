// The recording settings bodies: a whole body decoded strictly, a partial
// body laid over the settings in force, both ending in the same checks.
// Each row names the keys it sends and either the members of the resulting
// settings (as the settings are written) or the refusal's sentence.

#include "api/recording/recording_settings_body.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "api/serializers/settings_serializer.hpp"
#include "settings/json_read.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

// One row for either kind of body. A row is either accepted, with an empty `refusal`, or refused,
// with the exact sentence; `expected` plays no part in a refused row.
struct BodyCase {
  const char* name;
  json keys;             // the keys sent (over the base body, for a whole body)
  json expected;         // members of the resulting settings
  std::string refusal;   // the ValidationError's sentence, when refused
};

// A body that decodes and passes the checks as it stands. It omits the fsync interval, the
// secondary writer and both split sizes, so the first row below also shows that these may be
// absent, while the empty fileNamePattern has to be sent.
const json kWholeBody = {{"primaryPath", "/Rec"},   {"primaryFormat", "wav"}, {"prerollSeconds", 3},
                         {"bitDepth", 24},          {"fileNamePattern", ""},  {"attackTimeMs", 0},
                         {"releaseTimeMs", 2000}};

// Compares settings in their written form, which turns an unset optional into a null member.
// Parsing the text again makes the comparison independent of key order and spacing.
json settingsJson(const RecordingSettings& settings) {
  return json::parse(JSONSerializer::serializeRecordingSettings(settings));
}

// The settings (as written) or the refusal's sentence.
template <typename Build>
void expectOutcome(const BodyCase& row, Build build) {
  SCOPED_TRACE(row.name);
  try {
    // The build runs inside the try so that a refusal from any of its steps is caught. An
    // exception outside ValidationError passes through and fails the test.
    const json written = settingsJson(build());
    EXPECT_TRUE(row.refusal.empty()) << "accepted: " << written.dump();
    // Only members named by the row are compared. `written` is const, and nlohmann/json leaves
    // reading a missing key of a const object undefined, so a row may name only members that the
    // serializer writes.
    for (const auto& [key, value] : row.expected.items()) EXPECT_EQ(written[key], value) << key;
  } catch (const RecordingSettings::ValidationError& error) {
    // An accepted row has an empty refusal, so an unexpected ValidationError fails here and shows
    // its sentence.
    EXPECT_EQ(error.what(), row.refusal);
  }
}

TEST(RecordingSettingsBody, WholeBodyIsConvertedAndChecked) {
  // The fsync interval is clamped to 5 to 60 seconds (0 gives 5.0, 61 gives 60.0) and is 20.0 when
  // absent, whereas bit depth, preroll and split size are refused when out of range. The split
  // limit is 2^44 - 1: at 1,048,576 bytes per MB, one more would be 2^64 bytes, which no longer
  // fits 64 bits. With both formats wrong, the secondary one is reported here.
  const std::vector<BodyCase> cases = {
      {"fsync absent", {}, {{"fsyncIntervalSeconds", 20.0}, {"secondaryFormat", nullptr}}, ""},
      {"fsync 0", {{"fsyncIntervalSeconds", 0}}, {{"fsyncIntervalSeconds", 5.0}}, ""},
      {"fsync 61", {{"fsyncIntervalSeconds", 61}}, {{"fsyncIntervalSeconds", 60.0}}, ""},
      {"fsync 12.5", {{"fsyncIntervalSeconds", 12.5}}, {{"fsyncIntervalSeconds", 12.5}}, ""},
      {"bit depth 20", {{"bitDepth", 20}}, {}, "bitDepth must be 16 or 24 (got 20)"},
      {"format WAV", {{"primaryFormat", "WAV"}}, {},
       "primaryFormat must be one of wav, bwf, flac, aac, mp3 (got 'WAV')"},
      {"both formats wrong", {{"primaryFormat", "x"}, {"secondaryFormat", "y"}}, {},
       "secondaryFormat must be one of wav, bwf, flac, aac, mp3 (got 'y')"},
      {"empty secondary", {{"secondaryFormat", ""}, {"secondaryPath", ""}},
       {{"secondaryFormat", nullptr}, {"secondaryPath", ""}}, ""},
      {"preroll 0.5", {{"prerollSeconds", 0.5}}, {{"prerollSeconds", 0.5}}, ""},
      {"preroll 30.5", {{"prerollSeconds", 30.5}}, {}, "prerollSeconds must be between 0.5 and 30.0 (got 30.5)"},
      {"blank path", {{"primaryPath", " \n "}}, {}, "primaryPath is required"},
      {"same writer twice", {{"secondaryPath", "/Rec"}, {"secondaryFormat", "wav"}}, {},
       "Secondary writer cannot use same path AND format as primary (file conflict)"},
      {"same path other format", {{"secondaryPath", "/Rec"}, {"secondaryFormat", "flac"}},
       {{"secondaryFormat", "flac"}}, ""},
      {"split size", {{"primarySplitSizeMB", 2048}}, {{"primarySplitSizeMB", 2048}}, ""},
      {"split size 0", {{"secondarySplitSizeMB", 0}}, {},
       "secondarySplitSizeMB must be between 1 and 17592186044415 (got 0)"},
      {"split size beyond bytes", {{"primarySplitSizeMB", 17592186044416}}, {},
       "primarySplitSizeMB must be between 1 and 17592186044415 (got 17592186044416)"},
      {"negative attack", {{"attackTimeMs", -1}}, {},
       "attackTimeMs must be a finite number of 0.0 or more (got -1.0)"},
  };
  for (const auto& row : cases) {
    json body = kWholeBody;
    // A row written with {} holds a JSON null, not an empty object, and update() throws on null,
    // hence the guard.
    if (row.keys.is_object()) body.update(row.keys);
    expectOutcome(row, [&] { return RecordingSettingsDTO::decode(body.dump()).toRecordingSettings(); });
  }
}

TEST(RecordingSettingsBody, WholeBodyThatCannotBeDecodedIsNotSettings) {
  // Strict decoding refuses a fraction for a whole number, text for a number, a negative or
  // over-64-bit size, and 1e39, which exceeds the single precision maximum of about 3.4e38. The
  // same -5, 1e20 and 1e39 get past the reading stage in a patch and meet other outcomes there.
  const std::vector<std::pair<std::string, json>> cases = {
      {"fileNamePattern", nullptr},        {"primaryPath", nullptr},   {"bitDepth", 24.5},
      {"bitDepth", "24"},                  {"prerollSeconds", "3"},    {"primarySplitSizeMB", -5},
      {"secondarySplitSizeMB", 1e20},      {"releaseTimeMs", 1e39},    {"secondaryPath", 5},
  };
  // A null value stands for a key left out.
  for (const auto& [key, value] : cases) {
    json body = kWholeBody;
    if (value.is_null()) {
      body.erase(key);
    } else {
      body[key] = value;
    }
    SCOPED_TRACE(body.dump());
    EXPECT_THROW(RecordingSettingsDTO::decode(body.dump()), JSONDecodeError);
  }
  // An array is valid JSON and the lone brace is not, yet both give the same error type.
  EXPECT_THROW(RecordingSettingsDTO::decode("[]"), JSONDecodeError);
  EXPECT_THROW(RecordingSettingsDTO::decode("{"), JSONDecodeError);
}

TEST(RecordingSettingsBody, PatchChangesOnlyTheKeysItNames) {
  // The secondary writer and the primary split size start out set, so that the "clears" row has
  // something to remove. Bit depth and primary format keep their defaults, on which the "bit depth
  // text" and "same writer twice" rows rely.
  RecordingSettings current;
  current.primaryPath = "/Rec";
  current.secondaryPath = "/Copy";
  current.secondaryFormat = AudioFileFormat::flac;
  current.primarySplitSizeMB = 100;
  // A patch is lenient about types: the text "16" leaves bit depth at 24, while 16.0 counts as 16.
  // A split size of -5 clears the setting, 0 is refused, and 1e20 saturates to 2^64 - 1 before the
  // range check refuses it. An empty secondary path becomes null here, though a whole body keeps
  // it as "". With both formats wrong, the primary one is reported.
  const std::vector<BodyCase> cases = {
      {"empty", json::object(), settingsJson(current), ""},
      {"fsync 3600", {{"fsyncIntervalSeconds", 3600}}, {{"fsyncIntervalSeconds", 60.0}}, ""},
      {"bit depth text", {{"bitDepth", "16"}}, {{"bitDepth", 24}}, ""},
      {"bit depth 16.0", {{"bitDepth", 16.0}}, {{"bitDepth", 16}}, ""},
      {"bit depth 20", {{"bitDepth", 20}}, {}, "bitDepth must be 16 or 24 (got 20)"},
      {"both formats wrong", {{"primaryFormat", "x"}, {"secondaryFormat", "y"}}, {},
       "primaryFormat must be one of wav, bwf, flac, aac, mp3 (got 'x')"},
      {"format read first", {{"primaryFormat", "ogg"}, {"bitDepth", 16}}, {},
       "primaryFormat must be one of wav, bwf, flac, aac, mp3 (got 'ogg')"},
      {"clears", {{"secondaryPath", ""}, {"secondaryFormat", nullptr}, {"primarySplitSizeMB", -5}},
       {{"secondaryPath", nullptr}, {"secondaryFormat", nullptr}, {"primarySplitSizeMB", nullptr}}, ""},
      {"sets", {{"secondaryPath", "~/Copy"}, {"secondaryFormat", "mp3"}, {"secondarySplitSizeMB", 2048.0}},
       {{"secondaryPath", "~/Copy"}, {"secondaryFormat", "mp3"}, {"secondarySplitSizeMB", 2048}}, ""},
      {"same writer twice", {{"secondaryPath", "/Rec"}, {"secondaryFormat", "wav"}}, {},
       "Secondary writer cannot use same path AND format as primary (file conflict)"},
      {"split size 0", {{"primarySplitSizeMB", 0}}, {},
       "primarySplitSizeMB must be between 1 and 17592186044415 (got 0)"},
      {"split size beyond 64 bits", {{"secondarySplitSizeMB", 1e20}}, {},
       "secondarySplitSizeMB must be between 1 and 17592186044415 (got 18446744073709551615)"},
      {"infinite release", {{"releaseTimeMs", 1e39}}, {},
       "releaseTimeMs must be a finite number of 0.0 or more (got inf)"},
      {"negative attack", {{"attackTimeMs", -0.5}}, {},
       "attackTimeMs must be a finite number of 0.0 or more (got -0.5)"},
      {"preroll 0.4", {{"prerollSeconds", 0.4}}, {}, "prerollSeconds must be between 0.5 and 30.0 (got 0.4)"},
      {"blank path", {{"primaryPath", "   "}}, {}, "primaryPath is required"},
  };
  for (const auto& row : cases) {
    expectOutcome(row, [&] { return applyingPatch(current, row.keys); });
  }
  // All rows share one `current`, so applyingPatch must return new settings and leave its argument
  // alone; otherwise the "clears" row would have emptied this value.
  EXPECT_EQ(current.primarySplitSizeMB, 100u);
}

}  // namespace
}  // namespace zx4
