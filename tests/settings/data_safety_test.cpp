// The data rules every store shares: an undecodable file (or one far too
// large to be a settings file) is moved aside and survives the next save,
// and a save that cannot be written, whichever of its file operations
// fails, reports the store's I/O sentence and leaves the store and its file
// as they were. Something other than a regular file at a store's name is
// unreadable: the load ends and the name is left alone.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "buses/bus_store.hpp"
#include "naming/location_store.hpp"
#include "settings/audio_config_store.hpp"
#include "settings/global_settings_store.hpp"
#include "settings/hw_label_store.hpp"
#include "settings/settings_store.hpp"
#include "settings/store_test_support.hpp"
#include "settings/track_view_store.hpp"
#include "support/failing_file_io.hpp"
#include "support/store_pool.hpp"
#include "tls/tls_declaration.hpp"

namespace zx4 {
namespace {

using test::readText;
using test::runSync;
using test::writeText;

// One store: how to build it, load it (whatever the outcome), make one
// change that saves, and read back what it holds in memory.
struct StoreCase {
  const char* fileName;
  const char* saveSentence;  // start of the failed save's sentence
  std::function<void()> reset;
  std::function<void()> load;
  std::function<void()> change;
  std::function<std::string()> memory;  // empty for stores that keep no copy
};

// Watches a FIFO for a reader while a test runs: opening its write end
// without waiting succeeds only while a reader holds it open, and lets a
// reader waiting in its open go (the end is closed at once, so the reader
// meets the end of the file). A load that opens the FIFO therefore fails
// the test instead of hanging it.
class FifoReaderWatch {
 public:
  explicit FifoReaderWatch(std::filesystem::path fifo) : fifo_(std::move(fifo)), thread_([this] { watch(); }) {}
  ~FifoReaderWatch() { stop(); }
  FifoReaderWatch(const FifoReaderWatch&) = delete;
  FifoReaderWatch& operator=(const FifoReaderWatch&) = delete;

  // Whether anything opened the FIFO for reading; stops watching.
  bool readerCame() {
    stop();
    return readerCame_;
  }

 private:
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }

  void watch() {
    while (!stopping_) {
      const int writeEnd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writeEnd >= 0) {
        readerCame_ = true;
        ::close(writeEnd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::filesystem::path fifo_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> readerCame_{false};
  std::thread thread_;
};


class DataSafetyTest : public ::testing::Test {
 protected:
  void ignoringFailure(const std::function<void()>& step) {
    try {
      step();
    } catch (const std::exception&) {
    }
  }

  // A name no change used before, so that every change saves.
  std::string nextName() { return "Saved " + std::to_string(++changes); }

  std::vector<StoreCase> cases() {
    return {
        {"views.json", "IO error: Failed to save views: ", [&] { views = std::make_unique<TrackViewStore>(test::storePool(), std::nullopt, io); },
         [&] { runSync(views->load()); }, [&] { runSync(views->add(nextName(), {})); },
         [&] { return std::to_string(views->all().size()); }},
        {"buses.json", "IO error: Failed to save buses: ", [&] { buses = std::make_unique<BusStore>(test::storePool(), std::nullopt, io); },
         [&] { runSync(buses->load()); },
         [&] {
           Bus bus;
           bus.id = UUID::random();
           bus.name = nextName();
           runSync(buses->add(bus));
         },
         [&] { return std::to_string(buses->all().size()); }},
        {"hw-labels.json", "IO error: Failed to save HW labels: ", [&] { labels = std::make_unique<HWLabelStore>(test::storePool(), std::nullopt, io); },
         [&] { runSync(labels->load()); },
         [&] { runSync(labels->add({UUID::random(), nextName(), HWType::input, changes, 1, {}, {}, {}})); },
         [&] { return std::to_string(labels->allInputs().size()); }},
        {"settings.json", "IO error: Failed to save settings: ", [&] { tracks = std::make_unique<SettingsStore>(test::storePool(), std::nullopt, io); },
         [&] { runSync(tracks->loadTracks()); }, [&] { runSync(tracks->saveTracks({PersistedTrack{}})); }, {}},
        {"audio-config.json", "IO error: Failed to save audio config: ",
         [&] { audio = std::make_unique<AudioConfigStore>(test::storePool(), std::nullopt, io); }, [&] { runSync(audio->load()); },
         [&] { runSync(audio->save(AudioConfig{})); }, {}},
        {"global-settings.json", "IO error: Failed to save global settings: ",
         [&] { global = std::make_unique<GlobalSettingsStore>(test::storePool(), std::nullopt, io); }, [&] { runSync(global->load()); },
         [&] { runSync(global->save(GlobalSettings{})); }, {}},
    };
  }

  test::TemporaryHome home;
  std::shared_ptr<test::FailingFileIO> io = std::make_shared<test::FailingFileIO>();
  std::unique_ptr<TrackViewStore> views;
  std::unique_ptr<BusStore> buses;
  std::unique_ptr<HWLabelStore> labels;
  std::unique_ptr<SettingsStore> tracks;
  std::unique_ptr<AudioConfigStore> audio;
  std::unique_ptr<GlobalSettingsStore> global;
  std::unique_ptr<LocationStore> locations;
  std::uint16_t changes = 0;
};

TEST_F(DataSafetyTest, ACorruptFileIsMovedAsideAndOutlivesTheNextSave) {
  const std::string corrupt = "{\"version\": 1, \"operator data\": [1, 2";
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.fileName);
    std::filesystem::remove_all(home.stateDirectory());
    const auto file = home.stateFile(c.fileName);
    writeText(file, corrupt);
    c.reset();
    ignoringFailure(c.load);
    c.change();
    const auto copies = test::corruptCopies(file);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readText(copies[0]), corrupt);
    EXPECT_NE(readText(file), corrupt);
    const std::string stamp = copies[0].filename().string().substr(std::string(c.fileName).size());
    EXPECT_EQ(stamp.size(), std::string(".corrupt-20260101T000000Z").size()) << stamp;
  }
}

// A sparse file: the size is there without the disk space or the time.
TEST_F(DataSafetyTest, AFileTooLargeForSettingsIsMovedAsideAndTheDefaultsServe) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.fileName);
    std::filesystem::remove_all(home.stateDirectory());
    const auto file = home.stateFile(c.fileName);
    writeText(file, "{\"version\": 1}");
    std::filesystem::resize_file(file, kMaxStoreFileBytes + 1);
    test::LogCapture log;
    c.reset();
    ignoringFailure(c.load);
    const auto moved = log.find("warning", "Undecodable settings file moved aside");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_NE(test::metadataValue(moved[0], "error").value_or("").find("more than the 16 MiB"), std::string::npos);
    c.change();
    const auto copies = test::corruptCopies(file);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(copies[0]), kMaxStoreFileBytes + 1);
    EXPECT_LT(std::filesystem::file_size(file), kMaxStoreFileBytes);
  }
}

TEST_F(DataSafetyTest, ASaveThatCannotBeWrittenReportsTheIoErrorAndChangesNothing) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.fileName);
    std::filesystem::remove_all(home.stateDirectory());
    c.reset();
    c.load();
    const std::string memoryBefore = c.memory ? c.memory() : "";
    // A regular file where the state directory should be: root cannot write below it.
    std::filesystem::remove_all(home.stateDirectory());
    writeText(home.stateDirectory(), "not a folder");
    try {
      c.change();
      ADD_FAILURE() << "the save succeeded";
    } catch (const std::exception& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with(c.saveSentence)) << error.what();
      EXPECT_NE(std::string(error.what()).find("Not a directory"), std::string::npos) << error.what();
    }
    if (c.memory) {
      EXPECT_EQ(c.memory(), memoryBefore);
    }
    EXPECT_EQ(readText(home.stateDirectory()), "not a folder");
  }
}

// Each file operation of a save fails in turn: the failure is reported
// with the store's sentence, the previous file and the store's memory are
// as they were, and no temporary file is left beside the file. The save
// that reaches no failure leaves a whole file that a fresh store reads back.
TEST_F(DataSafetyTest, ASaveFailingAtAnyFileOperationKeepsThePreviousFileWhole) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.fileName);
    const auto file = home.stateFile(c.fileName);
    std::string fileBefore;
    std::string memoryBefore;
    const int steps = test::failEachStepUntilSuccess(
        io->steps,
        [&] {
          std::filesystem::remove_all(home.stateDirectory());
          c.reset();
          c.load();
          c.change();
          fileBefore = readText(file);
          memoryBefore = c.memory ? c.memory() : "";
        },
        [&] {
          std::string error;
          try {
            c.change();
          } catch (const std::exception& failure) {
            error = failure.what();
          }
          const bool failed = io->steps.fired();
          io->steps.disarm();
          for (const auto& entry : std::filesystem::directory_iterator(home.stateDirectory())) {
            EXPECT_FALSE(isTemporaryOf(file, entry.path().filename().string())) << entry.path();
          }
          if (failed) {
            EXPECT_TRUE(error.starts_with(c.saveSentence)) << error;
            EXPECT_EQ(readText(file), fileBefore);
            if (c.memory) {
              EXPECT_EQ(c.memory(), memoryBefore);
            }
            return;
          }
          EXPECT_EQ(error, "");
          EXPECT_TRUE(nlohmann::json::accept(readText(file)));
          if (!c.memory) return;
          const std::string memoryAfter = c.memory();
          c.reset();
          c.load();
          EXPECT_EQ(c.memory(), memoryAfter);
        });
    EXPECT_GE(steps, 7) << "folder, replacement, and its create, write, fsync, close and rename";
  }
}

// A FIFO would make a blocking open wait for a writer that never comes, and
// the boot with it. Each store's load ends, the FIFO is neither opened, moved
// aside nor written over, and a change after the load leaves it too.
TEST_F(DataSafetyTest, AFifoInPlaceOfAStoreFileIsUnreadableAndNeverOpened) {
  auto all = cases();
  all.push_back({"locations.json", "", [&] { locations = std::make_unique<LocationStore>(test::storePool(), std::nullopt, io); },
                 [&] { runSync(locations->load()); },
                 [&] { runSync(locations->add({UUID::random(), nextName(), "C", std::nullopt, 0})); }, {}});
  all.push_back({"tls.json", "", [] {},
                 [&] {
                   const auto declared = loadTlsDeclaration(home.stateFile("tls.json"), io);
                   EXPECT_EQ(declared.state, DeclaredInstallation::State::unreadable);
                 },
                 [] {}, {}});
  for (const auto& c : all) {
    SCOPED_TRACE(c.fileName);
    std::filesystem::remove_all(home.stateDirectory());
    std::filesystem::create_directories(home.stateDirectory());
    const auto file = home.stateFile(c.fileName);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    FifoReaderWatch watch(file);
    c.reset();
    ignoringFailure(c.load);
    ignoringFailure(c.change);
    EXPECT_FALSE(watch.readerCame()) << "the FIFO was opened";
    EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(file)));
    EXPECT_TRUE(test::corruptCopies(file).empty());
  }
}

}  // namespace
}  // namespace zx4
