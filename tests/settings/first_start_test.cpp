// A first start against an empty HOME: what each store leaves on disk.

#include <gtest/gtest.h>

#include "buses/bus_store.hpp"
#include "settings/audio_config_store.hpp"
#include "settings/global_settings_store.hpp"
#include "settings/hw_label_store.hpp"
#include "settings/settings_store.hpp"
#include "settings/store_test_support.hpp"
#include "settings/track_view_store.hpp"
#include "support/store_pool.hpp"

namespace zx4 {
namespace {

using test::readText;
using test::runSync;

// Builds the JSON of one view as it stands inside the views array, without a trailing comma or
// newline. Id, name and sort order come from the loaded view, so for these the comparison checks
// that file and memory agree. The two filter lists are pasted in as raw JSON, so a caller passing
// a filled list must supply its line breaks and indentation.
std::string expectedView(const TrackView& view, const std::string& languages, const std::string& states) {
  return "    {\n"
         "      \"filter\": {\n"
         "        \"languages\": " + languages + ",\n"
         "        \"locations\": [],\n"
         "        \"search\": \"\",\n"
         "        \"states\": " + states + "\n"
         "      },\n"
         "      \"id\": \"" + view.id.text() + "\",\n"
         "      \"name\": \"" + view.name + "\",\n"
         "      \"sortOrder\": " + std::to_string(view.sortOrder) + "\n"
         "    }";
}

// A load that finds no file must create the four views, write them and report the seeding once.
// The log capture is set up before the load so that the line is caught.
TEST(FirstStart, TheViewsFileHoldsTheFourShippedViews) {
  test::TemporaryHome home;
  test::LogCapture log;
  TrackViewStore store{test::storePool()};
  runSync(store.load());
  const auto views = store.all();
  ASSERT_EQ(views.size(), 4u);
  // Views are joined by a comma and newline, with none after the last. A filled filter list puts
  // its element at ten spaces and its closing bracket at eight, to match the depth at which
  // expectedView places it.
  const std::string expected = "{\n  \"version\": 1,\n  \"views\": [\n" +
                               expectedView(views[0], "[]", "[]") + ",\n" +
                               expectedView(views[1], "[\n          \"language:ORI\"\n        ]", "[]") + ",\n" +
                               expectedView(views[2], "[]", "[\n          \"state:armed\"\n        ]") + ",\n" +
                               expectedView(views[3], "[]", "[\n          \"state:recording\"\n        ]") +
                               "\n  ]\n}\n";
  EXPECT_EQ(readText(home.stateFile("views.json")), expected);
  // The two bytes are é in UTF-8. The literal is split after them because a hex escape takes every
  // hex digit that follows, and the next letter, e, is one.
  EXPECT_EQ(views[2].name, "Arm\xC3\xA9" "es");
  EXPECT_EQ(log.find("info", "Seeded 4 shipped views in " + home.stateFile("views.json").string()).size(), 1u);
}

// Follows the file through three calls: the load writes an empty list, the next call creates the
// protected bus, and the last gives it a consumer.
TEST(FirstStart, TheBusFileHoldsTheProtectedMonitorBusWithItsBrowserConsumer) {
  test::TemporaryHome home;
  test::LogCapture log;
  BusStore store{test::storePool()};
  runSync(store.load());
  // Checked before the other calls to show that loading alone does not create the Monitor bus.
  EXPECT_EQ(readText(home.stateFile("buses.json")), "{\n  \"buses\": [],\n  \"version\": 3\n}\n");
  // The order matters: the consumer is added to the Monitor bus, which this call creates.
  runSync(store.ensureProtectedMonitorExists());
  runSync(store.ensureMonitorIsListenable());

  const auto buses = store.all();
  // These two are assertions because the expected text below indexes the first bus and its first
  // consumer.
  ASSERT_EQ(buses.size(), 1u);
  ASSERT_EQ(buses[0].consumers.size(), 1u);
  // The two ids are read back from the store, while every other value is spelled out, so a changed
  // default or key shows as a difference in the text.
  EXPECT_EQ(readText(home.stateFile("buses.json")),
            "{\n"
            "  \"buses\": [\n"
            "    {\n"
            "      \"channelCount\": 2,\n"
            "      \"color\": \"#7db46c\",\n"
            "      \"consumers\": [\n"
            "        {\n"
            "          \"config\": {\n"
            "            \"websocketPcm\": {\n"
            "              \"_0\": {\n"
            "                \"clientId\": \"\"\n"
            "              }\n"
            "            }\n"
            "          },\n"
            "          \"enabled\": true,\n"
            "          \"id\": \"" + buses[0].consumers[0].id.text() + "\",\n"
            "          \"name\": \"Browser\",\n"
            "          \"type\": \"websocketPcm\"\n"
            "        }\n"
            "      ],\n"
            "      \"id\": \"" + buses[0].id.text() + "\",\n"
            "      \"masterGain\": 0.0,\n"
            "      \"masterMute\": false,\n"
            "      \"name\": \"Monitor\",\n"
            "      \"protected\": true,\n"
            "      \"sources\": []\n"
            "    }\n"
            "  ],\n"
            "  \"version\": 3\n"
            "}\n");
  // The count is 0 because this line comes from the load, before the bus was created.
  EXPECT_EQ(log.find("info", "Loaded 0 buses from ").size(), 1u);
  EXPECT_EQ(log.find("info", "Created default Monitor bus (protected)").size(), 1u);
  // The bus name is looked up in the metadata of the log record, so the record itself is needed
  // and not just a count.
  const auto listenable = log.find("info", "Monitor bus made listenable: browser stream consumer added");
  ASSERT_EQ(listenable.size(), 1u);
  EXPECT_EQ(test::metadataValue(listenable[0], "busName"), "Monitor");
}

// Loading writes the file even when there are no labels to store, with both lists present. A label
// file that lacks the outputs list does not load.
TEST(FirstStart, TheLabelFileIsWrittenEmpty) {
  test::TemporaryHome home;
  test::LogCapture log;
  HWLabelStore store{test::storePool()};
  runSync(store.load());
  EXPECT_EQ(readText(home.stateFile("hw-labels.json")),
            "{\n  \"inputs\": [],\n  \"outputs\": [],\n  \"version\": 1\n}\n");
  EXPECT_EQ(log.find("info", "Loaded 0 input labels and 0 output labels from ").size(), 1u);
}

// Unlike the view, bus and label stores, these three answer a missing file with their defaults and
// leave the disk alone. They still log a normal load.
TEST(FirstStart, TheOtherStoresGiveTheirDefaultsAndWriteNothing) {
  test::TemporaryHome home;
  test::LogCapture log;
  SettingsStore tracks{test::storePool()};
  AudioConfigStore audio{test::storePool()};
  GlobalSettingsStore global{test::storePool()};
  EXPECT_TRUE(runSync(tracks.loadTracks()).empty());
  EXPECT_EQ(runSync(audio.load()), AudioConfig{});
  EXPECT_EQ(runSync(global.load()), GlobalSettings{});
  // Runs after all three loads, so a file written by any of them is found. The streamed name tells
  // which one it was.
  for (const char* name : {"settings.json", "audio-config.json", "global-settings.json"}) {
    EXPECT_FALSE(std::filesystem::exists(home.stateFile(name))) << name;
  }
  EXPECT_EQ(log.find("info", "Loaded 0 tracks from " + home.stateFile("settings.json").string()).size(), 1u);
  EXPECT_EQ(log.find("info", "Loaded audio config from ").size(), 1u);
  EXPECT_EQ(log.find("info", "Loaded global settings from ").size(), 1u);
  // The empty prefix matches a warning of any wording: a missing file on a first start is not
  // reported as trouble.
  EXPECT_TRUE(log.find("warning", "").empty());
}

}  // namespace
}  // namespace zx4
