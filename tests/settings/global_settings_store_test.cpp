/*
 * Checks how the global settings pass between memory and global-settings.json in a temporary home.
 * The load tests write a file by hand, load it through a new store, then look at three things
 * together: the returned settings, the log, and whether the file was set aside as a corrupt copy.
 * The save tests compare the file's bytes or read them back through another store. A load does not
 * raise an error for the bad files tried here but returns settings, while a save that cannot be
 * written throws and leaves the earlier file as it was.
 */
#include "settings/global_settings_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>

#include "settings/store_test_support.hpp"
#include "support/store_pool.hpp"

namespace zx4 {
namespace {

using test::readText;
using test::runSync;
using test::writeText;

// A complete file whose values all differ from the defaults.
nlohmann::json storedFile() {
  // Because of that difference, a test can tell from a single field whether the file was used or
  // the defaults. The secondary path and format and the split size are left out, and the unedited
  // document still loads without a warning, so those keys may be missing.
  return nlohmann::json::parse(R"({
    "version": 1,
    "settings": {
      "monitoringEnabled": true, "autoArmOnBoot": true,
      "metering": {"ppmIntegrationTimeMs": 10, "ppmReleaseTimeMs": 1500, "peakHoldTimeSec": 3,
                   "peakHoldDecayDbSec": 20, "clipHoldTimeSec": 2},
      "recording": {"primaryPath": "/rec", "primaryFormat": "bwf", "prerollSeconds": 5, "bitDepth": 16,
                    "fileNamePattern": "{location}.{ext}", "fsyncIntervalSeconds": 10,
                    "attackTimeMs": 5, "releaseTimeMs": 1000},
      "sync": {"ntpServer": "127.0.0.1", "ntpIntervalMinutes": 5, "ntpEnabled": false},
      "panLaw": "linear",
      "monitorJitter": {"targetMs": 40, "maxMs": 120}
    }})");
}

// The exact bytes of a saved default: keys in alphabetical order, two spaces per level, a newline
// at the end. Fractional settings keep their decimal (1.0) and whole ones have none (60). The
// secondary path and the split size have no key here, while secondaryFormat is written even
// without a path. A new setting or a changed default has to be entered here as well.
constexpr char kDefaultFile[] =
    "{\n"
    "  \"settings\": {\n"
    "    \"autoArmOnBoot\": false,\n"
    "    \"metering\": {\n"
    "      \"clipHoldTimeSec\": 1.0,\n"
    "      \"peakHoldDecayDbSec\": 15.0,\n"
    "      \"peakHoldTimeSec\": 2.0,\n"
    "      \"ppmIntegrationTimeMs\": 5.0,\n"
    "      \"ppmReleaseTimeMs\": 1700.0\n"
    "    },\n"
    "    \"monitorJitter\": {\n"
    "      \"maxMs\": 150,\n"
    "      \"targetMs\": 50\n"
    "    },\n"
    "    \"monitoringEnabled\": false,\n"
    "    \"panLaw\": \"equalPower\",\n"
    "    \"recording\": {\n"
    "      \"attackTimeMs\": 0.0,\n"
    "      \"bitDepth\": 24,\n"
    "      \"fileNamePattern\": \"{location}-{date}-{time}.{ext}\",\n"
    "      \"fsyncIntervalSeconds\": 20.0,\n"
    "      \"prerollSeconds\": 3.0,\n"
    "      \"primaryFormat\": \"wav\",\n"
    "      \"primaryPath\": \"~/Documents/ZX4/Recordings\",\n"
    "      \"releaseTimeMs\": 2000.0,\n"
    "      \"secondaryFormat\": \"wav\"\n"
    "    },\n"
    "    \"sync\": {\n"
    "      \"ntpEnabled\": true,\n"
    "      \"ntpIntervalMinutes\": 60,\n"
    "      \"ntpServer\": \"pool.ntp.org\"\n"
    "    }\n"
    "  },\n"
    "  \"version\": 1\n"
    "}\n";

// Each test gets its own temporary home. The fixture holds no store: the load tests build a new
// one for every load, so what they see can only have come from the file.
class GlobalSettingsStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home.stateFile("global-settings.json"); }
  test::TemporaryHome home;
};

// Each row makes one edit to a good document and loads it. Damage is handled in two ways: a
// missing required key or a wrong type mostly drops the whole file, while a bad jitter profile,
// format or preroll is replaced alone and the rest is kept.
TEST_F(GlobalSettingsStoreTest, MalformedFileFallsBackToDefaultsOrKeepsTheStoredValuesWithOneWarning) {
  // With stored, the file's other values are kept even if the edited one was replaced. With
  // defaults, nothing from the file is used and the file is set aside.
  enum class Outcome { stored, defaults };
  using Edit = std::function<void(nlohmann::json&)>;
  struct Case {
    const char* what;
    // Changes a fresh copy of the document, so edits do not add up from row to row.
    Edit edit;
    Outcome outcome;
    const char* warning;  // prefix of the one warning expected, or none
    // Looks at the edited field itself. It is empty in rows where the outcome says enough.
    std::function<void(const GlobalSettings&)> check;
  };
  // The reference return type is needed: with plain deduction the lambda would return a copy and
  // every edit made through it would be lost.
  const auto settings = [](nlohmann::json& file) -> nlohmann::json& { return file["settings"]; };
  const char* const kLoadWarning = "Failed to load global settings, using defaults: ";
  // Neighbouring rows mark the borders. Any numeric version loads, even 7, but a missing or
  // textual one does not. A null or absent pan law becomes equalPower, yet the misspelt Linear
  // costs the whole file. autoArmOnBoot may be absent, monitoringEnabled may not. A preroll of 45
  // is cut to 30, and the format WAV gives wav, not the stored bwf.
  const Case cases[] = {
      {"as stored", [](auto&) {}, Outcome::stored, nullptr, {}},
      {"version 7", [](auto& f) { f["version"] = 7; }, Outcome::stored, nullptr, {}},
      {"no version", [](auto& f) { f.erase("version"); }, Outcome::defaults, kLoadWarning, {}},
      {"version as text", [](auto& f) { f["version"] = "1"; }, Outcome::defaults, kLoadWarning, {}},
      {"no settings", [](auto& f) { f.erase("settings"); }, Outcome::defaults, kLoadWarning, {}},
      {"pan law Linear", [&](auto& f) { settings(f)["panLaw"] = "Linear"; }, Outcome::defaults, kLoadWarning, {}},
      {"pan law null", [&](auto& f) { settings(f)["panLaw"] = nullptr; }, Outcome::stored, nullptr,
       [](const GlobalSettings& s) { EXPECT_EQ(s.panLaw, PanLaw::equalPower); }},
      {"pan law absent", [&](auto& f) { settings(f).erase("panLaw"); }, Outcome::stored, nullptr,
       [](const GlobalSettings& s) { EXPECT_EQ(s.panLaw, PanLaw::equalPower); }},
      {"auto-arm absent", [&](auto& f) { settings(f).erase("autoArmOnBoot"); }, Outcome::stored, nullptr,
       [](const GlobalSettings& s) { EXPECT_FALSE(s.autoArmOnBoot); }},
      {"monitoring absent", [&](auto& f) { settings(f).erase("monitoringEnabled"); }, Outcome::defaults, kLoadWarning, {}},
      {"metering key missing", [&](auto& f) { settings(f)["metering"].erase("clipHoldTimeSec"); }, Outcome::defaults,
       kLoadWarning, {}},
      {"sync without ntpEnabled", [&](auto& f) { settings(f)["sync"].erase("ntpEnabled"); }, Outcome::defaults,
       kLoadWarning, {}},
      {"interval as text", [&](auto& f) { settings(f)["sync"]["ntpIntervalMinutes"] = "60"; }, Outcome::defaults,
       kLoadWarning, {}},
      {"pattern missing", [&](auto& f) { settings(f)["recording"].erase("fileNamePattern"); }, Outcome::defaults,
       kLoadWarning, {}},
      {"negative split size", [&](auto& f) { settings(f)["recording"]["primarySplitSizeMB"] = -1; }, Outcome::defaults,
       kLoadWarning, {}},
      {"jitter as text", [&](auto& f) { settings(f)["monitorJitter"] = "50"; }, Outcome::stored,
       "Settings file has an unusable monitor jitter profile, using default",
       [](const GlobalSettings& s) { EXPECT_EQ(s.monitorJitter, MonitorJitterSettings{}); }},
      {"jitter absent", [&](auto& f) { settings(f).erase("monitorJitter"); }, Outcome::stored, nullptr,
       [](const GlobalSettings& s) { EXPECT_EQ(s.monitorJitter, MonitorJitterSettings{}); }},
      {"format WAV", [&](auto& f) { settings(f)["recording"]["primaryFormat"] = "WAV"; }, Outcome::stored,
       "Settings file has an unknown format, falling back",
       [](const GlobalSettings& s) { EXPECT_EQ(s.recording.primaryFormat, AudioFileFormat::wav); }},
      {"preroll 45", [&](auto& f) { settings(f)["recording"]["prerollSeconds"] = 45; }, Outcome::stored,
       "Settings file has an out-of-range prerollSeconds, clamped",
       [](const GlobalSettings& s) { EXPECT_EQ(s.recording.prerollSeconds, 30.0f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous row left, or its corrupt copy would be counted with this row's and
    // the count of one would fail.
    std::filesystem::remove_all(home.stateDirectory());
    nlohmann::json document = storedFile();
    c.edit(document);
    writeText(file(), document.dump());
    // A new capture for each row, so the counts below cover this load only.
    test::LogCapture log;
    const GlobalSettings loaded = runSync(GlobalSettingsStore(test::storePool()).load());
    const auto warnings = log.find("warning", "");
    if (c.outcome == Outcome::defaults) {
      EXPECT_EQ(loaded, GlobalSettings{});
      EXPECT_EQ(test::corruptCopies(file()).size(), 1u);
    } else {
      // The defaults are false and pool.ntp.org, so these two values can only have come from the
      // file.
      EXPECT_TRUE(loaded.monitoringEnabled);
      EXPECT_EQ(loaded.sync.ntpServer, "127.0.0.1");
      EXPECT_TRUE(std::filesystem::exists(file()));
      EXPECT_TRUE(log.find("info", "Loaded global settings from ").size() == 1u);
    }
    if (c.warning == nullptr) {
      // front() is reached only when the expectation fails, and then there is at least one warning
      // to show.
      EXPECT_TRUE(warnings.empty()) << warnings.front().message;
    } else {
      EXPECT_EQ(log.find("warning", c.warning).size(), 1u);
    }
    if (c.check) c.check(loaded);
  }
}

// The first two texts are not JSON at all, while the last two parse but are not an object. All
// four must end the same way, with the original bytes kept in the corrupt copy, even when there
// are none.
TEST_F(GlobalSettingsStoreTest, EmptyOrInvalidFilesGiveTheDefaultsWithTheWarning) {
  for (const char* text : {"", "{", "[]", "null"}) {
    std::filesystem::remove_all(home.stateDirectory());
    writeText(file(), text);
    test::LogCapture log;
    EXPECT_EQ(runSync(GlobalSettingsStore(test::storePool()).load()), GlobalSettings{}) << text;
    EXPECT_EQ(log.find("warning", "Failed to load global settings, using defaults: ").size(), 1u) << text;
    ASSERT_EQ(test::corruptCopies(file()).size(), 1u);
    EXPECT_EQ(readText(test::corruptCopies(file())[0]), text);
  }
}

// Saving the same settings again must not change a byte, which rules out output that depends on
// the time or on an unstable key order.
TEST_F(GlobalSettingsStoreTest, TheDefaultsAreWrittenInFullAndTwoSavesAreByteIdentical) {
  GlobalSettingsStore store{test::storePool()};
  runSync(store.save(GlobalSettings{}));
  const std::string first = readText(file());
  EXPECT_EQ(first, kDefaultFile);
  runSync(store.save(GlobalSettings{}));
  EXPECT_EQ(readText(file()), first);
}

// One store saves and another loads, so equality shows that each value made it through the text of
// the file.
TEST_F(GlobalSettingsStoreTest, EverySettingSurvivesARestart) {
  GlobalSettings settings;
  settings.autoArmOnBoot = true;
  // 0.1 has no exact binary form, so the number must be written with enough digits to read back as
  // the same float. The tiny release time below tests the same with an exponent.
  settings.metering.ppmReleaseTimeMs = 0.1f;
  settings.recording.secondaryPath = "/copy";
  // The default is wav, so a cleared format must come back cleared and not be refilled with the
  // default.
  settings.recording.secondaryFormat.reset();
  // The largest unsigned 64-bit value: passing it through a double or a signed integer would
  // change it.
  settings.recording.primarySplitSizeMB = 18446744073709551615u;
  settings.recording.fsyncIntervalSeconds = 12.5;
  settings.recording.releaseTimeMs = 1e-05f;
  settings.sync = {"127.0.0.1", 0, false};
  settings.panLaw = PanLaw::constantPower45;
  // 16 and 500 are the limits named in the jitter error sentences, so both ends must survive the
  // load unchanged.
  settings.monitorJitter = {16, 500};
  runSync(GlobalSettingsStore(test::storePool()).save(settings));
  EXPECT_EQ(runSync(GlobalSettingsStore(test::storePool()).load()), settings);
}

// A good save comes first so that there is a file to protect. The failed one must leave it byte
// for byte as it was.
TEST_F(GlobalSettingsStoreTest, ASaveThatCannotBeWrittenFailsWithTheIoSentence) {
  runSync(GlobalSettingsStore(test::storePool()).save(GlobalSettings{}));
  const std::string before = readText(file());
  GlobalSettings broken;
  // JSON has no number for NaN, so the save has to fail instead of storing something else in its
  // place.
  broken.recording.attackTimeMs = std::nanf("");
  try {
    runSync(GlobalSettingsStore(test::storePool()).save(broken));
    // FAIL returns from the test and does not throw, so the handler below cannot swallow it.
    FAIL() << "the save succeeded";
  } catch (const SettingsStoreError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("IO error: Failed to save global settings: ")) << error.what();
  }
  EXPECT_EQ(readText(file()), before);
}

}  // namespace
}  // namespace zx4
