/*
 * Compares the JSON text of the settings and preview writers with literal strings. Most cases fill
 * a plain struct, pass it to a static writer and compare the whole text, so key order, number form
 * and null handling are pinned together. Where only one part matters, the test searches for a
 * fragment instead. The metering and sync cases also run the route classes' writers against the
 * same literal, so the two outputs cannot drift apart unnoticed.
 */
#include "api/serializers/settings_serializer.hpp"

#include <gtest/gtest.h>

#include "api/metering/metering_settings_json.hpp"
#include "ntp/sync_settings_json.hpp"

namespace zx4 {
namespace {

// Sets just a few fields; the format, bit depth, name pattern and attack and release times keep
// the struct's own defaults. A changed default therefore breaks the exact text expected below, for
// example "bitDepth":24.
RecordingSettings exampleSettings() {
  RecordingSettings settings;
  settings.primaryPath = "/Rec";
  settings.secondaryPath.reset();
  settings.secondaryFormat.reset();
  settings.prerollSeconds = 3.0f;
  settings.fsyncIntervalSeconds = 20.0;
  return settings;
}

TEST(SettingsSerializer, RecordingSettingsWritesThirteenKeys) {
  // Whole numbers in floating fields keep a decimal, so 3.0f is written as 3.0, while the integer
  // bitDepth is written as 24. Unset optionals still appear, as null.
  EXPECT_EQ(JSONSerializer::serializeRecordingSettings(exampleSettings()),
            R"({"primaryPath":"/Rec","secondaryPath":null,"primaryFormat":"wav","secondaryFormat":null,)"
            R"("prerollSeconds":3.0,"bitDepth":24,"fileNamePattern":"{location}-{date}-{time}.{ext}",)"
            R"("defaultFileNamePattern":"{location}-{date}-{time}.{ext}","primarySplitSizeMB":null,)"
            R"("secondarySplitSizeMB":null,"fsyncIntervalSeconds":20.0,"attackTimeMs":0.0,"releaseTimeMs":2000.0})");
}

TEST(SettingsSerializer, RecordingSettingsPresentOptionalsAndEscapes) {
  auto settings = exampleSettings();
  // The value in memory is C:\"x" followed by a tab. The backslash, both quotes and the tab each
  // need an escape in the output.
  settings.primaryPath = "C:\\\"x\"\t";
  // An optional that holds an empty string is present, so it must come out as "" and not as null.
  settings.secondaryPath = "";
  settings.secondaryFormat = AudioFileFormat::flac;
  settings.bitDepth = BitDepth::int16;
  settings.prerollSeconds = 0.5f;
  settings.fileNamePattern = "";
  settings.primarySplitSizeMB = 2048;
  const auto text = JSONSerializer::serializeRecordingSettings(settings);
  // The fragment ends with the comma after 2048, so a longer number starting with the same digits
  // would not match.
  EXPECT_NE(text.find(R"("primaryPath":"C:\\\"x\"\t","secondaryPath":"","primaryFormat":"wav",)"
                      R"("secondaryFormat":"flac","prerollSeconds":0.5,"bitDepth":16,"fileNamePattern":"",)"
                      R"("defaultFileNamePattern":"{location}-{date}-{time}.{ext}","primarySplitSizeMB":2048,)"),
            std::string::npos)
      << text;
}

TEST(SettingsSerializer, MeteringObjectIsTheSameForRoutesAndHub) {
  const MeteringSettings defaults;
  const std::string expected =
      R"({"ppmIntegrationTimeMs":5.0,"ppmReleaseTimeMs":1700.0,"peakHoldTimeSec":2.0,)"
      R"("peakHoldDecayDbSec":15.0,"clipHoldTimeSec":1.0})";
  EXPECT_EQ(JSONSerializer::serializeMeteringSettings(defaults), expected);
  EXPECT_EQ(MeteringRoutes::serializeSettings(defaults), expected);
  MeteringSettings small;
  // 0.1f has no exact binary form. Widened to double and printed in full it would read
  // 0.10000000149011612, so the writer has to use the shortest text for a float.
  small.clipHoldTimeSec = 0.1f;
  EXPECT_NE(JSONSerializer::serializeMeteringSettings(small).find(R"("clipHoldTimeSec":0.1})"), std::string::npos);
}

TEST(SettingsSerializer, SyncObjectIsTheSameForRoutesAndHub) {
  SyncSettings settings{"time.local\"", 5, false};
  const std::string expected = R"({"ntpServer":"time.local\"","ntpIntervalMinutes":5,"ntpEnabled":false})";
  EXPECT_EQ(JSONSerializer::serializeSyncSettings(settings), expected);
  EXPECT_EQ(SyncRoutes::serializeSettings(settings), expected);
}

TEST(SettingsSerializer, FileNamePreviewWritesRowsAndTheNineTokens) {
  FileNamePreview preview;
  // The exact comparison below has no pattern key, so this text would show up if the writer began
  // to emit the field.
  preview.pattern = "not written";
  preview.described = "All good";
  EXPECT_EQ(JSONSerializer::serializeFileNamePreview(preview),
            R"({"faulty":false,"described":"All good","rows":[],"tokens":["{location}","{lang}","{date}",)"
            R"("{time}","{datetime}","{track}","{trackname}","{session}","{ext}"]})");
  preview.faulty = true;
  preview.rows = {{"track 1 ('Kick')", "a.wav", true}};
  // The raw string needs the x delimiter because the text itself contains )" after 'Kick', which
  // would end a plain R"( literal early.
  EXPECT_NE(JSONSerializer::serializeFileNamePreview(preview).find(
                R"x("rows":[{"track":"track 1 ('Kick')","filename":"a.wav","collides":true}])x"),
            std::string::npos);
}

TEST(SettingsSerializer, ConventionPreviewWritesSampleOrNull) {
  LocationConventionPreview preview;
  preview.pattern = "{location}-{sublocation}";
  preview.described = "ok";
  EXPECT_EQ(JSONSerializer::serializeLocationConventionPreview(preview),
            R"({"pattern":"{location}-{sublocation}","faulty":false,"described":"ok","sample":null,)"
            R"("tokens":["{location}","{sublocation}"]})");
  // Until this assignment the sample is unset and written as null; now the same key carries an
  // object.
  preview.sample = LocationConventionPreview::Sample{"Aud", "03", "Aud-03"};
  EXPECT_NE(JSONSerializer::serializeLocationConventionPreview(preview).find(
                R"("sample":{"location":"Aud","sublocation":"03","contracted":"Aud-03"},)"),
            std::string::npos);
}

}  // namespace
}  // namespace zx4
