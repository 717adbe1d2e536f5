// What the boot, run in the test process, makes of the stored files and what
// its ordered shutdown leaves: the naming report clients are given, stores
// that cannot be decoded or were left mid-save, and the shutdown closing
// recordings and writing a save still waiting.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <iterator>
#include <mutex>
#include <sstream>

#include "api/live/state_hub.hpp"
#include "buses/bus_service.hpp"
#include "boot_sequence_support.hpp"
#include "lifecycle/boot_error.hpp"
#include "monitoring/session_registry.hpp"
#include "monitoring/session_sweeper.hpp"
#include "platform/signal_generator.hpp"
#include "recording/recording_coordinator.hpp"
#include "server/support/http_test_client.hpp"
#include "settings/hw_label_store.hpp"
#include "support/test_log_sinks.hpp"

namespace zx4::test {
namespace {

using namespace std::chrono_literals;

// Keeps every message the hub sends it.
class MessageLog final : public StateClient {
 public:
  // The text is copied under the lock, so the log does not depend on the shared message
  // afterwards.
  bool sendText(std::shared_ptr<const std::string> message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(*message);
    return true;
  }
  // rfind with position 0 can match only at the start, so a prefix found further inside a message
  // does not count. The result holds copies in order of arrival and stays valid after the lock is
  // released.
  std::vector<std::string> startingWith(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& message : messages_) {
      if (message.rfind(prefix, 0) == 0) found.push_back(message);
    }
    return found;
  }

 private:
  // Guards messages_ against a read that overlaps an append from another thread; it is mutable so
  // that the const startingWith can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// Tracks 1 and 2 are stored in the same location, so under the default
// pattern they would write the same file name.
TEST_F(BootSequenceTest, ClientsLearnOfAFileNameClashFromTheFullStateAndOfItsEndFromABroadcast) {
  writeGlobalSettings(home(), false);
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // start() reads it.
  std::ofstream(home() / ".zx4" / "settings.json")
      << R"({"version":2,"tracks":[)" + storedTrack(1, "01", TrackRecordingState::idle, std::nullopt) + "," +
             storedTrack(2, "01", TrackRecordingState::idle, std::nullopt) + "]}";
  ASSERT_TRUE(start());
  const auto client = std::make_shared<MessageLog>();
  run([&]() -> asio::awaitable<void> { co_await lifecycle_->services().stateHub->registerClient(client); });
  // The key after the type tells the messages apart: the full state sent on registration goes on
  // with "running", a naming broadcast with "trackNaming".
  const auto full = client->startingWith(R"({"type":"state","running")");
  ASSERT_EQ(full.size(), 1u);
  EXPECT_NE(full[0].find(R"("trackNaming":{"announces":true,"pattern":"{location}-{date}-{time}.{ext}",)"
                         R"("trackIds":[1,2])"),
            std::string::npos)
      << full[0];

  // A threshold has no part in the file name pattern, so this update must not cause a naming
  // broadcast.
  TrackSettings louder;
  louder.threshold = -20.0f;
  run([&]() -> asio::awaitable<void> { co_await engine().updateTrack(1, louder); });
  EXPECT_TRUE(client->startingWith(R"({"type":"state","trackNaming":)").empty());
  // Renumbering with id 2 alone ends the clash, which must reach the client that is already
  // connected.
  run([&]() -> asio::awaitable<void> {
    std::vector<std::uint16_t> ids{2};
    co_await engine().renumberTracks(std::move(ids));
  });
  const auto naming = client->startingWith(R"({"type":"state","trackNaming":)");
  // The log is searched from registration on, so a size of one also shows that nothing was
  // broadcast before the clash ended.
  ASSERT_EQ(naming.size(), 1u);
  EXPECT_EQ(naming[0].rfind(R"({"type":"state","trackNaming":{"announces":false,)", 0), 0u) << naming[0];
}

TEST_F(BootSequenceTest, TheOrderedShutdownFinishesEveryRecording) {
  writeGlobalSettings(home(), false);
  writeAudioConfig(home());
  writeEngagedTracks(home());
  ASSERT_TRUE(start());
  // With auto-arm at boot off, the engine runs but the stored tracks stay idle, so the test itself
  // puts both into recording.
  for (const std::uint16_t id : {1, 2}) {
    TrackSettings settings;
    settings.trackState = TrackRecordingState::manualRecording;
    EXPECT_TRUE(run([this, id, settings]() -> asio::awaitable<bool> { co_return co_await engine().updateTrack(id, settings); }));
  }
  // Gives the recordings time to write audio: headerMatchesFile rejects a file that holds no more
  // than its 44 header bytes.
  std::this_thread::sleep_for(300ms);
  const auto mark = test::logRing().lastId();
  EXPECT_EQ(run([this]() -> asio::awaitable<int> { co_return co_await lifecycle_->shutdown(ShutdownReason::quit); }),
            0);
  // The whole list is compared, so a second recorded exit fails the test just as a wrong status
  // does.
  EXPECT_EQ(onStrand([this] { return exits_; }), std::vector<int>{0});
  const auto complete = logged("Ordered shutdown complete", mark);
  ASSERT_TRUE(complete);
  EXPECT_EQ(valueOf(*complete, "recordingsClosed"), "2");
  const auto files = wavFilesUnder(home() / "Documents");
  ASSERT_EQ(files.size(), 2u);
  // A header is finished only if its sizes agree with the file: one of 1044 bytes must hold 1036
  // at offset 4 and 1000 at offset 40.
  for (const auto& file : files) EXPECT_TRUE(headerMatchesFile(file)) << file;
  EXPECT_FALSE(onStrand([this] { return engine().running(); }));
}

TEST_F(BootSequenceTest, AnUndecodableBusFileIsSetAsideAndTheMonitorBusStillExists) {
  writeGlobalSettings(home(), false);
  std::ofstream(home() / ".zx4" / "buses.json") << "{ not json";
  const auto mark = test::logRing().lastId();
  ASSERT_TRUE(start());
  EXPECT_TRUE(logged("Failed to load buses", mark));
  bool setAside = false;
  for (const auto& entry : fs::directory_iterator(home() / ".zx4")) {
    // Only the start of the name is checked, since the rest of it varies. The flag is accumulated
    // because directory order is unspecified.
    setAside = setAside || entry.path().filename().string().rfind("buses.json.corrupt-", 0) == 0;
  }
  EXPECT_TRUE(setAside);
  const auto buses = onStrand([this] { return lifecycle_->busService()->allBuses().first; });
  // Nothing could be read from the file, so the single protected bus found here was made by the
  // boot itself.
  ASSERT_EQ(buses.size(), 1u);
  EXPECT_TRUE(buses[0].isProtected);
}

// A save cut short by a kill leaves its temporary file beside the store's
// file. The boot removes those of every store and logs each, and leaves
// whatever only resembles one.
TEST_F(BootSequenceTest, TemporariesLeftByInterruptedSavesAreRemovedAtBootAndNothingElse) {
  writeGlobalSettings(home(), false);
  const fs::path state = home() / ".zx4";
  const std::vector<std::string> stores = {"settings.json",  "views.json",           "buses.json",
                                           "hw-labels.json", "locations.json",       "global-settings.json",
                                           "audio-config.json"};
  // A temporary's name is a dot, the store's file name, ".tmp-" and twelve lowercase hexadecimal
  // digits, as in ".views.json.tmp-0123456789ab".
  for (const auto& store : stores) std::ofstream(state / ("." + store + ".tmp-0123456789ab")) << "{";
  // Each name breaks one part of that form: no digits after the dash, no leading dot, an unknown
  // store, uppercase digits, thirteen digits instead of twelve, and a trailing suffix.
  const std::vector<std::string> lookAlikes = {
      ".settings.json.tmp-notes",      "views.json.tmp-0123456789ab",      ".other.json.tmp-0123456789ab",
      ".views.json.tmp-0123456789AB",  ".views.json.tmp-0123456789abc",    ".buses.json.tmp-0123456789ab.bak"};
  for (const auto& name : lookAlikes) std::ofstream(state / name) << "kept";
  // This name fits the form completely, but it belongs to a directory, which the boot must leave
  // in place.
  fs::create_directory(state / ".hw-labels.json.tmp-fedcba987654");
  const auto mark = test::logRing().lastId();
  ASSERT_TRUE(start());

  for (const auto& store : stores) {
    const fs::path temporary = state / ("." + store + ".tmp-0123456789ab");
    EXPECT_FALSE(fs::exists(temporary)) << temporary;
    bool reported = false;
    for (const auto& entry : test::logRing().getLogsSince(mark, LogBuffer::kCapacity)) {
      // Both the message and the full path must match, so a record about one store's temporary
      // cannot stand in for another's.
      reported = reported || (entry.message == "Stale temporary settings file removed" &&
                              valueOf(entry, "file") == temporary.string());
    }
    EXPECT_TRUE(reported) << temporary;
  }
  for (const auto& name : lookAlikes) EXPECT_TRUE(fs::exists(state / name)) << name;
  EXPECT_TRUE(fs::is_directory(state / ".hw-labels.json.tmp-fedcba987654"));
}

TEST_F(BootSequenceTest, StoredTrackIdsAreLoadedOnce) {
  writeGlobalSettings(home(), false);
  // Both entries have id 3 but differ in location, language and state, so the test can tell which
  // one was kept.
  std::ofstream(home() / ".zx4" / "settings.json")
      << R"({"version":2,"tracks":[{"id":3,"location":"Aud","language":"FR","threshold":-40.0,"gain":0.0,)"
         R"("trackState":0,"secondaryRecordingEnabled":false},{"id":3,"location":"Hall","language":"EN",)"
         R"("threshold":-40.0,"gain":0.0,"trackState":1,"secondaryRecordingEnabled":false}]})";
  const auto mark = test::logRing().lastId();
  ASSERT_TRUE(start());
  EXPECT_EQ(valueOf(*logged("Tracks loaded", mark), "count"), "1");
  EXPECT_EQ(onStrand([this] { return engine().trackTable().tracks().size(); }), 1u);
  // The first entry in the file wins: "Aud" stays and "Hall" is dropped.
  EXPECT_EQ(onStrand([this] { return engine().trackTable().tracks().at(3).location; }), "Aud");
}

TEST_F(BootSequenceTest, TheShutdownWritesASettingsSaveStillWaiting) {
  writeGlobalSettings(home(), false);
  ASSERT_TRUE(start());
  HTTPTestClient http("127.0.0.1", port_);
  EXPECT_EQ(http.request("POST", "/api/monitoring/enable").status, 200);
  // The shutdown follows the request without a pause, so a save that is still waiting has to be
  // written before shutdown returns.
  EXPECT_EQ(run([this]() -> asio::awaitable<int> { co_return co_await lifecycle_->shutdown(ShutdownReason::quit); }),
            0);
  std::ifstream file(home() / ".zx4" / "global-settings.json");
  std::stringstream content;
  content << file.rdbuf();
  // The space after the colon belongs to the pretty-printed form of the file; compact JSON would
  // not match.
  EXPECT_NE(content.str().find(R"("monitoringEnabled": true)"), std::string::npos) << content.str();
}

TEST_F(BootSequenceTest, ASessionWhoseBusIsGoneIsStillReaped) {
  writeGlobalSettings(home(), false);
  ASSERT_TRUE(start());
  // The ids are freshly random, so no bus of this boot carries them.
  const MonitorSession session{UUID::random(), UUID::random(), "Lost", 0, -1000.0};
  EXPECT_TRUE(onStrand([this, session] { return lifecycle_->services().sessionRegistry->add(session); }));
  const auto mark = test::logRing().lastId();
  // The sweep is called directly, so the test need not wait for the periodic one and can inspect
  // the sessions it returns.
  const auto reaped = run([this]() -> asio::awaitable<std::vector<MonitorSession>> {
    co_return co_await lifecycle_->sweeper()->sweep();
  });
  EXPECT_EQ(reaped.size(), 1u);
  // The missing bus must not keep the session registered: it leaves the registry, and the warning
  // names it by its id.
  EXPECT_TRUE(onStrand([this] { return lifecycle_->services().sessionRegistry->all().empty(); }));
  const auto warning = logged("Reaped session had no bus left", mark);
  ASSERT_TRUE(warning);
  EXPECT_EQ(valueOf(*warning, "sessionId"), session.id.text());
}

}  // namespace
}  // namespace zx4::test
