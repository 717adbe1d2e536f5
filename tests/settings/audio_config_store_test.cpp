/*
 * Saves and loads audio configurations through real files in a temporary home and compares both
 * the values and the exact text on disk. The store is a coroutine interface, so runSync drives
 * each call to its end before the test looks at the file. Loading accepts unusual values but
 * answers malformed files with defaults, one warning and a copy of the bad file; a failed save
 * leaves the old file as it was.
 */
#include "settings/audio_config_store.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "settings/store_test_support.hpp"
#include "support/store_pool.hpp"

namespace zx4 {
namespace {

using test::readText;
using test::runSync;
using test::writeText;

class AudioConfigStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home.stateFile("audio-config.json"); }
  test::TemporaryHome home;
};

TEST_F(AudioConfigStoreTest, StoredFilesAreReadWithoutRangeRules) {
  struct Case {
    const char* text;
    AudioConfig expected;
  };
  // Version 7 and a buffer size of 0 are taken as they stand. A device that is missing and one
  // that is null both load as no device.
  const Case cases[] = {
      {R"({"version": 7, "config": {"sampleRate": 96000, "bufferSize": 256, "inputDeviceUID": "in"}})",
       {96000.0, 256, "in", std::nullopt}},
      {R"({"version": 1, "config": {"sampleRate": 44100, "bufferSize": 0, "inputDeviceUID": null}})",
       {44100.0, 0, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    writeText(file(), c.text);
    test::LogCapture log;
    EXPECT_EQ(runSync(AudioConfigStore(test::storePool()).load()), c.expected) << c.text;
    EXPECT_TRUE(log.find("warning", "").empty());
  }
}

TEST_F(AudioConfigStoreTest, BrokenFilesGiveTheDefaultsWithTheWarning) {
  for (const char* text : {R"({"version": 1, "config": {"sampleRate": 48000, "bufferSize": -1}})",
                           R"({"version": 1, "config": {"sampleRate": 48000, "bufferSize": 512.5}})",
                           R"({"version": 1})", R"({"version": 1, "config": {"sampleRate": 48000,
                           "bufferSize": 512, "outputDeviceUID": 3}})"}) {
    // Clears the copy left by the previous text, so that exactly one corrupt copy can be expected
    // for each.
    std::filesystem::remove_all(home.stateDirectory());
    writeText(file(), text);
    test::LogCapture log;
    EXPECT_EQ(runSync(AudioConfigStore(test::storePool()).load()), AudioConfig{}) << text;
    EXPECT_EQ(log.find("warning", "Failed to load audio config, using defaults: ").size(), 1u) << text;
    ASSERT_EQ(test::corruptCopies(file()).size(), 1u);
    EXPECT_EQ(readText(test::corruptCopies(file())[0]), text);
  }
}

TEST_F(AudioConfigStoreTest, AConfigurationWithoutDevicesIsWrittenWithoutThem) {
  AudioConfigStore store{test::storePool()};
  runSync(store.save(AudioConfig{}));
  EXPECT_EQ(readText(file()),
            "{\n  \"config\": {\n    \"bufferSize\": 512,\n    \"sampleRate\": 48000.0\n  },\n  \"version\": 1\n}\n");
  const AudioConfig withDevices{44100.0, 128, "in-uid", "out-uid"};
  runSync(store.save(withDevices));
  EXPECT_EQ(runSync(store.load()), withDevices);
}

TEST_F(AudioConfigStoreTest, ANonFiniteRateFailsTheSaveAndKeepsThePreviousFile) {
  AudioConfigStore store{test::storePool()};
  runSync(store.save(AudioConfig{}));
  const std::string before = readText(file());
  try {
    // JSON has no way to write NaN, so the save has to fail, and it must do so without touching
    // the existing file.
    runSync(store.save({std::nan(""), 512, std::nullopt, std::nullopt}));
    FAIL() << "the save succeeded";
  } catch (const SettingsStoreError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("IO error: Failed to save audio config: ")) << error.what();
  }
  EXPECT_EQ(readText(file()), before);
}

}  // namespace
}  // namespace zx4
