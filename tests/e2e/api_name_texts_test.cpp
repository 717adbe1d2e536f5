// Names, labels and other texts that the routes store (track names and
// texts, buses and their consumers, hardware labels, locations, views and
// their filters, recording folders, the file-name pattern and the location
// convention) may hold no control character: a line break would forge a
// debug-log line, an escape sequence would drive the terminal that shows it,
// and a bidirectional control would reorder how a name (and the file names
// made from it) reads. Such a request is refused with 400 and a sentence
// naming the field, and nothing is stored; names already stored in a
// settings file still load, and no recorded file name carries them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "common/text/unicode_text.hpp"
#include "e2e/api_recording_support.hpp"
#include "recording/wav_header.hpp"
#include "support/api_server.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

class APINameTextsTest : public test::APIServerTest {
 protected:
  // The id of the object a POST made.
  std::string created(const std::string& target, const std::string& body) {
    const auto answer = server_.request("POST", target, body);
    EXPECT_EQ(answer.status, 201) << target << " " << answer.body;
    return json::parse(answer.body, nullptr, false).value("id", "");
  }

  // Everything the refused requests could have changed.
  std::vector<std::string> stored() {
    std::vector<std::string> lists;
    for (const char* target :
         {"/api/tracks", "/api/buses", "/api/hw-labels", "/api/locations?flat=true", "/api/views",
          "/api/recording/settings", "/api/locations/convention"}) {
      lists.push_back(server_.request("GET", target).body);
    }
    return lists;
  }
};

TEST_F(APINameTextsTest, RefusesControlCharactersInEveryStoredNameAndStoresNothing) {
  ASSERT_TRUE(server_.start(test::kEngineStopped));
  ASSERT_EQ(server_.request("POST", "/api/tracks/create").status, 201);
  const std::string bus = created("/api/buses", R"({"name":"Stage"})");
  const std::string label = created("/api/hw-labels", R"({"name":"Mic","hwType":"input","hwIndex":0})");
  const std::string location = created("/api/locations", R"({"name":"Hall","code":"HAL"})");
  const std::string view = created("/api/views", R"({"name":"Front"})");
  const auto before = stored();

  struct Case {
    std::string method;
    std::string target;
    std::string body;
    std::string field;
  };
  const std::vector<Case> cases{
      {"PATCH", "/api/tracks/1?customName=%00%0a%1b%5B31m", "", "customName"},
      {"PATCH", "/api/tracks/1?customName=Lectern%0AINFO%20forged", "", "customName"},
      {"PATCH", "/api/tracks/1?sublocation=a%09b", "", "sublocation"},
      {"PATCH", "/api/tracks/1?lang=F%7FR", "", "lang"},
      {"POST", "/api/tracks/create?sublocation=x%0D", "", "sublocation"},
      {"POST", "/api/buses", R"({"name":"Bus\n2"})", "name"},
      {"PATCH", "/api/buses/" + bus, R"({"name":"\u001b[31mred"})", "name"},
      {"PATCH", "/api/buses/" + bus, R"({"color":"#fff\r"})", "color"},
      {"POST", "/api/buses/" + bus + "/consumers",
       R"({"name":"Tab\u0000","type":"websocketPcm","config":{"clientId":"t"}})", "name"},
      {"POST", "/api/hw-labels", R"({"name":"Mic\r\nforged","hwType":"input","hwIndex":1})", "name"},
      {"PATCH", "/api/hw-labels/" + label, R"({"hwChannelName":"ch\u0085"})", "hwChannelName"},
      {"PATCH", "/api/hw-labels/" + label, R"({"name":"Mic\u007f"})", "name"},
      {"POST", "/api/locations", R"({"name":"Hall\n","code":"H2"})", "name"},
      {"PUT", "/api/locations/" + location, R"({"name":"Hall","code":"H\tL"})", "code"},
      {"POST", "/api/views", R"({"name":"View\u001f"})", "name"},
      {"PATCH", "/api/views/" + view, R"({"name":"a\nb"})", "name"},
      // Bidirectional controls: embeddings, overrides and isolates.
      {"PATCH", "/api/tracks/1?customName=%E2%80%AEevil.wav", "", "customName"},
      {"PATCH", "/api/tracks/1?sublocation=%E2%81%A6x%E2%81%A9", "", "sublocation"},
      {"POST", "/api/buses", R"({"name":"Bus \u202a2"})", "name"},
      {"POST", "/api/locations", R"({"name":"Hall \u2068","code":"H3"})", "name"},
      // Bidirectional marks and the line and paragraph separators.
      {"PATCH", "/api/tracks/1?customName=%E2%80%8Fevil", "", "customName"},
      {"POST", "/api/buses", R"({"name":"Bus \u200e2"})", "name"},
      {"POST", "/api/locations", R"({"name":"Hall \u061c","code":"H4"})", "name"},
      {"PUT", "/api/locations/" + location, R"({"name":"Hall","code":"H\u2028L"})", "code"},
      {"POST", "/api/views", R"({"name":"Vi\u2029ew"})", "name"},
      // Texts stored beside the names.
      {"POST", "/api/buses/" + bus + "/consumers",
       R"({"name":"Tab","type":"websocketPcm","config":{"clientId":"tab\n1"}})", "clientId"},
      {"POST", "/api/views", R"({"name":"Filtered","filter":{"search":"a\u001bb"}})", "search"},
      {"POST", "/api/views", R"({"name":"Filtered","filter":{"languages":["FR","E\u202eN"]}})", "languages"},
      {"PATCH", "/api/recording/settings", R"({"primaryPath":"~/Takes\nforged"})", "primaryPath"},
      {"PATCH", "/api/recording/settings", R"({"secondaryPath":"~/Copy\t2"})", "secondaryPath"},
      {"PUT", "/api/recording/settings",
       R"({"primaryPath":"~/Takes\u202e","primaryFormat":"wav","prerollSeconds":2.5,"bitDepth":16,)"
       R"("fileNamePattern":"","attackTimeMs":5,"releaseTimeMs":750})",
       "primaryPath"},
      // Patterns that reach every recorded file name.
      {"PATCH", "/api/recording/settings", R"({"fileNamePattern":"{date}\u202e{time}"})", "fileNamePattern"},
      {"PUT", "/api/recording/settings",
       R"({"primaryPath":"~/Takes","primaryFormat":"wav","prerollSeconds":2.5,"bitDepth":16,)"
       R"("fileNamePattern":"{location}\u0001\n{date}","attackTimeMs":5,"releaseTimeMs":750})",
       "fileNamePattern"},
      {"PUT", "/api/locations/convention", R"({"pattern":"{location}\t{sublocation}"})", "pattern"},
      {"PUT", "/api/locations/convention", R"({"pattern":"{sublocation}\u2066{location}"})", "pattern"},
      {"PUT", "/api/locations/convention", R"({"pattern":"{sublocation}\u200f{location}"})", "pattern"},
      {"PATCH", "/api/recording/settings", R"({"fileNamePattern":"{date}\u2028{time}"})", "fileNamePattern"},
      {"PATCH", "/api/recording/settings", R"({"fileNamePattern":"{date}\u061c{time}"})", "fileNamePattern"},
  };
  for (const auto& c : cases) {
    const auto answer = server_.request(c.method, c.target, c.body);
    const std::string shown = c.method + " " + c.target + " " + c.body;
    EXPECT_EQ(answer.status, 400) << shown;
    const auto body = json::parse(answer.body, nullptr, false);
    ASSERT_TRUE(body.is_object() && body.contains("error")) << shown << " " << answer.body;
    EXPECT_EQ(body["error"],
              c.field + " may not contain control characters (line breaks, tabs, escapes); nothing was changed")
        << shown;
  }
  EXPECT_EQ(stored(), before);
  // Accented letters and symbols are not control characters.
  EXPECT_EQ(server_.request("PATCH", "/api/tracks/1?customName=Sc%C3%A8ne%20%E2%80%94%20A").status, 200);
}

// Names stored before requests were held to the rule are kept as they are:
// refusing the file would lose every other setting in it.
TEST_F(APINameTextsTest, NamesWithControlCharactersInStoredSettingsStillLoad) {
  std::ofstream(server_.home() / ".zx4" / "settings.json")
      << R"({"version": 2, "tracks": [{"id": 1, "location": "Aud", "sublocation": "01", "language": "FR",)"
         R"( "customName": "\u001b[31m\nforged", "threshold": -40, "gain": 0, "trackState": 0}]})";
  std::ofstream(server_.home() / ".zx4" / "views.json")
      << R"({"version": 1, "views": [{"id": "11111111-2222-4333-8444-555555555555", "name": "Tab\there",)"
         R"( "sortOrder": 0, "filter": {"locations": [], "languages": [], "states": [], "search": ""}}]})";
  ASSERT_TRUE(server_.start(test::kEngineStopped));
  const auto track = json::parse(server_.request("GET", "/api/tracks/1").body, nullptr, false);
  ASSERT_TRUE(track.is_object());
  EXPECT_EQ(track["customName"], "\x1b[31m\nforged");
  const auto views = json::parse(server_.request("GET", "/api/views").body, nullptr, false);
  ASSERT_TRUE(views.is_array() && views.size() == 1) << views;
  EXPECT_EQ(views[0]["name"], "Tab\there");
  // The track still takes other changes, and keeps its name through the save.
  EXPECT_EQ(server_.request("PATCH", "/api/tracks/1?threshold=-30").status, 200);
  EXPECT_EQ(json::parse(server_.request("GET", "/api/tracks/1").body)["customName"], "\x1b[31m\nforged");
}

// A pattern and a convention stored with control characters (before
// requests were held to the rule) still load, but never reach a recorded
// file name: each control character is written "_" there, and the preview
// shows the name the take gets.
class APIRecordedNameTextsTest : public APIRecordingTest {};

TEST_F(APIRecordedNameTextsTest, ControlCharactersStoredInAPatternOrAConventionNeverReachAFileName) {
  GlobalSettingsFile settings;
  settings.settings.sync.ntpEnabled = false;
  settings.settings.recording.primaryPath = recordingFolder().string();
  settings.settings.recording.secondaryPath.reset();
  settings.settings.recording.fileNamePattern = "{location}\u202e\x01\n{date}-{time}.{ext}";
  std::ofstream(server_.home() / ".zx4" / "global-settings.json") << encodeGlobalSettingsFile(settings).pretty();
  std::ofstream(server_.home() / ".zx4" / "locations.json")
      << R"({"version":1,"convention":"{location}\u2067{sublocation}\u001b","locations":[]})";
  ASSERT_TRUE(server_.start());
  createTracks(1);
  EXPECT_EQ(json::parse(server_.request("GET", "/api/recording/settings").body)["fileNamePattern"],
            "{location}\u202e\x01\n{date}-{time}.{ext}");

  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=3").status, 200);
  // A take stopped before its first block reached the file is empty and
  // removed, so it records first.
  ASSERT_TRUE(waitUntil([this] {
    const auto files = recordedFiles();
    std::error_code error;
    return files.size() == 1 && std::filesystem::file_size(files[0], error) > wav::kHeaderBytes && !error;
  }));
  ASSERT_EQ(server_.request("POST", "/api/recording/stop/1").body, R"({"status":"stopped","trackId":1})");

  const auto files = recordedFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_FALSE(UnicodeText::hasControlCharacter(name)) << name;
  EXPECT_EQ(name.rfind("Aud_01____20", 0), 0u) << name;
  const auto preview = json::parse(server_.request("GET", "/api/recording/filename-preview").body);
  EXPECT_EQ(preview.at("rows").at(0).at("filename").get<std::string>().substr(0, 12), "Aud_01____20") << preview;
}

}  // namespace
}  // namespace zx4
