// Every sentence the settings stores and records raise, as the operator
// reads it.

#include <gtest/gtest.h>

#include <cmath>

#include "buses/bus_store_error.hpp"
#include "settings/hw_label_store.hpp"
#include "settings/monitor_jitter_settings.hpp"
#include "settings/recording_settings.hpp"
#include "settings/settings_store_error.hpp"
#include "settings/track_view_store.hpp"

namespace zx4 {
namespace {

// Each row raises one error through its factory and compares the whole text of what() with a
// literal, so a changed word, number format or argument order fails here. No store is opened and
// nothing is validated: only the wording is tested.
TEST(ErrorSentences, EveryStoreAndValidationErrorSaysWhatWentWrongInOperatorWords) {
  // Both ids are parsed from lower-case text while the sentences expect capitals, so the table
  // also fixes how ids are printed. The parse result is dereferenced unchecked, so the literals
  // must stay well-formed.
  const UUID bus = *UUID::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
  // The two ids differ so that swapped arguments show: sourceNotFound(bus, item) takes the bus
  // first but names the item first, with the B id before the A id.
  const UUID item = *UUID::parse("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
  using Recording = RecordingSettings::ValidationError;
  using Jitter = MonitorJitterSettings::ValidationError;
  // Both sides are std::string, so a row keeps its own text after the temporary error it was taken
  // from is gone.
  struct Case {
    std::string actual;
    std::string expected;
  };
  // Where a sentence states a range, the row passes a value outside it: 45.0 and 0.4 lie on either
  // side of 0.5 to 30.0, and 501 is one past 500. One broadcast chunk is 512 / 32000 s = 16 ms, so
  // a target of 10 is too short. The pair 150 and 150 shows that an equal ceiling is refused too.
  // The nan and infinity rows fix how such values are spelled, as nan and inf.
  const Case cases[] = {
      {TrackViewStoreError::duplicateName("tout").what(), "View name already exists: tout"},
      {TrackViewStoreError::notFound(item).what(), "View not found: BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB"},
      {TrackViewStoreError::ioError("Failed to save views: disk full").what(), "IO error: Failed to save views: disk full"},
      {TrackViewStoreError::emptyName().what(), "View name cannot be empty"},

      {BusStoreError::duplicateName("Main").what(), "Bus name already exists: Main"},
      {BusStoreError::notFound(bus).what(), "Bus not found: AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA"},
      {BusStoreError::sourceNotFound(bus, item).what(),
       "Source BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB not found in bus AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA"},
      {BusStoreError::consumerNotFound(bus, item).what(),
       "Consumer BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB not found in bus AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA"},
      {BusStoreError::trackAlreadyInBus(12, "Main").what(), "Track 12 already exists in bus Main"},
      {BusStoreError::ioError("Failed to save buses: disk full").what(), "IO error: Failed to save buses: disk full"},

      {HWLabelStoreError::duplicateName("Kick").what(), "HW label name already exists: Kick"},
      {HWLabelStoreError::duplicateHWIndex(HWType::input, 3).what(), "HW input index 3 already has a label"},
      {HWLabelStoreError::duplicateHWIndex(HWType::output, 65535).what(), "HW output index 65535 already has a label"},
      {HWLabelStoreError::notFound(item).what(), "HW label not found: BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB"},
      {HWLabelStoreError::ioError("Failed to load HW labels: x").what(), "IO error: Failed to load HW labels: x"},

      {SettingsStoreError::ioError("Failed to save settings: x").what(), "IO error: Failed to save settings: x"},

      {Recording::unsupportedBitDepth(32).what(), "bitDepth must be 16 or 24 (got 32)"},
      {Recording::prerollOutOfRange(45.0f).what(), "prerollSeconds must be between 0.5 and 30.0 (got 45.0)"},
      {Recording::prerollOutOfRange(0.4f).what(), "prerollSeconds must be between 0.5 and 30.0 (got 0.4)"},
      {Recording::unknownFormat("primaryFormat", "ogg").what(),
       "primaryFormat must be one of wav, bwf, flac, aac, mp3 (got 'ogg')"},
      {Recording::emptyPrimaryPath().what(), "primaryPath is required"},
      {Recording::secondaryWriterConflict().what(),
       "Secondary writer cannot use same path AND format as primary (file conflict)"},
      {Recording::splitSizeOutOfRange("primarySplitSizeMB", 0).what(),
       "primarySplitSizeMB must be between 1 and 17592186044415 (got 0)"},
      {Recording::gateTimeOutOfRange("attackTimeMs", -1.0f).what(),
       "attackTimeMs must be a finite number of 0.0 or more (got -1.0)"},
      {Recording::gateTimeOutOfRange("releaseTimeMs", std::nanf("")).what(),
       "releaseTimeMs must be a finite number of 0.0 or more (got nan)"},
      {Recording::fsyncIntervalNotFinite(INFINITY).what(), "fsyncIntervalSeconds must be a finite number (got inf)"},

      {Jitter::depthBelowOneChunk("targetMs", 10).what(),
       "targetMs must hold at least one broadcast chunk \u2014 16 ms (512 frames at 32000 Hz), got 10: "
       "the buffer would starve between every chunk"},
      {Jitter::depthBeyondWorkletRing("maxMs", 501).what(),
       "maxMs must not exceed 500 ms (got 501): beyond that the worklet ring drops before the clamp ever fires"},
      {Jitter::ceilingNotAboveTarget(150, 150).what(), "maxMs must be greater than targetMs (got targetMs 150, maxMs 150)"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong sentence. Rows
  // carry no label because the failure message prints both texts.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

}  // namespace
}  // namespace zx4
