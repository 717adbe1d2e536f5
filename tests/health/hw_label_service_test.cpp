/*
 * Checks that HWLabelService follows each successful label change with the right engine resync and
 * then a single broadcast. The engine and broadcaster doubles append to the same event list, so
 * comparing that list checks which calls were made, how often and in what order across both. The
 * fixture fills the store directly, not through the service, so the list starts empty. A change
 * that is refused or cannot be saved must leave it empty.
 */
#include "devices/hw_label_service.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>

#include "health/label_test_support.hpp"
#include "platform/audio_hardware.hpp"
#include "support/file_size_limit.hpp"
#include "support/store_pool.hpp"
#include "support/temporary_folder.hpp"

namespace zx4 {
namespace {

using namespace LabelTests;
using Events = std::vector<std::string>;

class HWLabelServiceTest : public testing::Test {
 protected:
  // `events` is declared before the two doubles because they keep references to it. `input` and
  // `output` are declared after the service but still get their values before this body runs, so
  // they can be added here.
  HWLabelServiceTest()
      : store(std::make_shared<HWLabelStore>(test::storePool(), folder.path() / "hw-labels.json")),
        engine(std::make_shared<RecordingEngine>(
            events, std::make_shared<platform::AudioHardware>(platform::defaultDeviceSet()))),
        broadcaster(std::make_shared<RecordingBroadcaster>(events)),
        service(store, engine, broadcaster, folder.path() / "hw-labels.json") {
    run(store->load());
    for (const HWLabel& label : {input, output}) run(store->add(label));
  }

  test::TemporaryFolder folder;
  std::shared_ptr<HWLabelStore> store;
  Events events;
  std::shared_ptr<RecordingEngine> engine;
  std::shared_ptr<RecordingBroadcaster> broadcaster;
  HWLabelService service;
  HWLabel input = makeLabel("Vocal", HWType::input, 0);
  HWLabel output = makeLabel("Main L", HWType::output, 0);
};

struct UpdateCase {
  const char* name;
  bool onInput;
  std::vector<HWLabelChange> changes;
  Events expected;
};

class LabelUpdates : public HWLabelServiceTest, public testing::WithParamInterface<UpdateCase> {};

TEST_P(LabelUpdates, ResyncWhatTheChangeMeansThenBroadcastOnce) {
  const UUID id = GetParam().onInput ? input.id : output.id;
  const HWLabel updated = run(service.updateLabel(id, GetParam().changes));
  // The whole list is compared, so an extra resync or a second broadcast fails as well.
  EXPECT_EQ(events, GetParam().expected);
  EXPECT_EQ(service.label(id), updated);
}

// Only a change of index resyncs: an input calls syncTrackInputs, an output syncBuses. Setting the
// index to the value it already has still resyncs. Two changes in one call make one broadcast.
INSTANTIATE_TEST_SUITE_P(
    Table, LabelUpdates,
    testing::Values(
        UpdateCase{"renameInput", true, {HWLabelChanges::Name{"Lead"}}, {"broadcast"}},
        UpdateCase{"moveInput", true, {HWLabelChanges::HWIndex{3}},
                   {"syncTrackInputs", "broadcast"}},
        UpdateCase{"moveOutput", false, {HWLabelChanges::HWIndex{4}}, {"syncBuses", "broadcast"}},
        UpdateCase{"sameIndex", true, {HWLabelChanges::HWIndex{0}},
                   {"syncTrackInputs", "broadcast"}},
        UpdateCase{"colourAndChannels", false,
                   {HWLabelChanges::Color{"#ff0000"}, HWLabelChanges::ChannelCount{2}},
                   {"broadcast"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HWLabelServiceTest, ChangesAreAppliedInOrder) {
  // Both names are applied in turn, so the later one is what the caller and the clients see.
  const HWLabel updated = run(service.updateLabel(
      input.id, {HWLabelChanges::Name{"A"}, HWLabelChanges::Name{"B"}, HWLabelChanges::Color{}}));
  EXPECT_EQ(updated.name, "B");
  EXPECT_EQ(broadcaster->lastInputs.at(0).name, "B");
}

TEST_F(HWLabelServiceTest, UnknownIdsAreNotFoundAndNothingIsSent) {
  const UUID unknown = UUID::random();
  // The first round updates the unknown label, the second deletes it.
  for (const bool update : {true, false}) {
    try {
      if (update) {
        run(service.updateLabel(unknown, {HWLabelChanges::Name{"X"}}));
      } else {
        run(service.deleteLabel(unknown));
      }
      FAIL() << "an unknown label was changed";
    } catch (const HWLabelStoreError& error) {
      EXPECT_EQ(error.kind(), HWLabelStoreErrorCase::notFound);
    }
  }
  EXPECT_TRUE(events.empty());
}

TEST_F(HWLabelServiceTest, DeletingAnOutputSyncsTheBusesAndBroadcastsWithoutIt) {
  run(service.deleteLabel(output.id));
  EXPECT_EQ(events, (Events{"syncBuses", "broadcast"}));
  // The broadcast carries the lists as they are after the deletion, so the deleted output is
  // already missing.
  EXPECT_TRUE(broadcaster->lastOutputs.empty());
  EXPECT_EQ(broadcaster->lastInputs.size(), 1u);
}

TEST_F(HWLabelServiceTest, ARefusedChangeIsNotBroadcast) {
  try {
    // "Vocal" belongs to an input label; names must be unique across both sides, so an output
    // cannot take it either.
    run(service.createLabel(makeLabel("Vocal", HWType::output, 7)));
    FAIL() << "a duplicate name went in";
  } catch (const HWLabelStoreError& error) {
    EXPECT_EQ(error.kind(), HWLabelStoreErrorCase::duplicateName);
  }
  EXPECT_TRUE(events.empty());
  // The same call with a free name does broadcast, and it shows that creating a label causes no
  // resync.
  run(service.createLabel(makeLabel("Main R", HWType::output, 1)));
  EXPECT_EQ(events, (Events{"broadcast"}));
}

TEST_F(HWLabelServiceTest, ReloadResyncsTrackInputsThenBusesThenBroadcasts) {
  const auto [inputs, outputs] = run(service.reload());
  EXPECT_EQ(events, (Events{"syncTrackInputs", "syncBuses", "broadcast"}));
  EXPECT_EQ(inputs, broadcaster->lastInputs);
  EXPECT_EQ(outputs.size(), 1u);
}

TEST_F(HWLabelServiceTest, DetectionResyncsOnlyWhenItReplaces) {
  engine->configuration = {0, 0, 2, 0};  // device 0: no names, fallback names
  // Channel 0 already has "Vocal", so merge adds only "In 2".
  run(service.detect(HWLabelDetector::Mode::merge));
  EXPECT_EQ(events, (Events{"broadcast"}));
  EXPECT_EQ(namesOf(broadcaster->lastInputs), (std::vector<std::string>{"Vocal", "In 2"}));

  // The list keeps growing over calls, so the merge's broadcast has to go before the next
  // comparison.
  events.clear();
  // Replace renames channel 0 to "In 1" under its old id and, as the configuration has no output
  // channels, drops the output label.
  run(service.detect(HWLabelDetector::Mode::replace));
  EXPECT_EQ(events, (Events{"syncTrackInputs", "syncBuses", "broadcast"}));
  EXPECT_EQ(namesOf(broadcaster->lastInputs), (std::vector<std::string>{"In 1", "In 2"}));
  EXPECT_EQ(broadcaster->lastInputs[0].id, input.id);
  EXPECT_TRUE(broadcaster->lastOutputs.empty());
}

// A write that fails (a file-size limit stops root too) leaves the labels
// in memory, the render core and the clients as they were.
TEST_F(HWLabelServiceTest, AChangeWhoseSaveFailsChangesNothingAndSendsNothing) {
  // Each side has one label for two channels, so merge has "In 2" and "Out 2" to add and must try
  // to save.
  engine->configuration = {0, 0, 2, 2};
  // The changes run one after another on the same service, so each also depends on the one before
  // having left the labels alone.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"create", [&] { run(service.createLabel(makeLabel("Bass", HWType::input, 1))); }},
      {"move", [&] { run(service.updateLabel(input.id, {HWLabelChanges::HWIndex{5}})); }},
      {"delete", [&] { run(service.deleteLabel(output.id)); }},
      {"merge", [&] { run(service.detect(HWLabelDetector::Mode::merge)); }},
      {"replace", [&] { run(service.detect(HWLabelDetector::Mode::replace)); }},
      {"reloadWithoutFile",
       [&] {
         // With its file gone, reload must fail under the limit too, and the labels in memory must
         // outlast that failure.
         std::filesystem::remove(folder.path() / "hw-labels.json");
         run(service.reload());
       }},
  };
  for (const auto& [name, change] : changes) {
    {
      // Lives only as long as the change, so the checks below run without the limit.
      const test::FileSizeLimit limit(16);
      try {
        change();
        // Unlike FAIL(), this does not leave the test, so the remaining changes are still tried.
        ADD_FAILURE() << name << ": the save went through";
      } catch (const HWLabelStoreError& error) {
        EXPECT_EQ(error.kind(), HWLabelStoreErrorCase::ioError) << name;
      }
    }
    EXPECT_TRUE(events.empty()) << name;
    EXPECT_EQ(service.allLabels(), (HWLabelService::Lists{{input}, {output}})) << name;
  }
}

TEST_F(HWLabelServiceTest, ListsAndPathComeFromTheStore) {
  const auto [inputs, outputs] = service.allLabels();
  EXPECT_EQ(inputs, std::vector<HWLabel>{input});
  EXPECT_EQ(outputs, std::vector<HWLabel>{output});
  EXPECT_EQ(service.storagePath(), folder.path() / "hw-labels.json");
}

}  // namespace
}  // namespace zx4
