/*
 * Checks the log lines with which the engine reports its surroundings at boot: supervision,
 * network address, file name pattern and clashes between track names. A LogCapture is created
 * first in each test, then a report is announced, and the captured lines are looked up by message
 * and key. Message texts are therefore part of what is tested, and rewording one means changing it
 * here too.
 */
#include "lifecycle/boot_announcements.hpp"

#include <gtest/gtest.h>

#include "devices/log_capture.hpp"

namespace zx4 {
namespace {

// An empty report gives a warning, and the values it lacks are logged as "<absent>" instead of
// being dropped. With just the second value given, that value is named as the supervisor.
TEST(BootAnnouncements, SupervisionOutcomes) {
  test::LogCapture logs;
  BootAnnouncements::announceSupervision(SupervisionReport::from({}));
  BootAnnouncements::announceSupervision(SupervisionReport::from({std::nullopt, "scripts/supervise"}));
  const auto missing = logs.find("Process is not under supervision");
  // Stops the test if the line is missing, since the next check dereferences the result.
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->level, "warning");
  EXPECT_EQ(logs.value("Process is not under supervision", "supervisor"), "none");
  EXPECT_EQ(logs.value("Process is not under supervision", "systemdUnit"), "<absent>");
  EXPECT_EQ(logs.value("Process is not under supervision", "supervisorVariable"), "<absent>");
  EXPECT_EQ(logs.value("Process is under supervision", "outcome"), "supervised");
  EXPECT_EQ(logs.value("Process is under supervision", "supervisor"), "scripts/supervise");
}

// A missing method is not treated as a fault: it gets its own wording, which draws no conclusion,
// and is logged as "<absent>".
TEST(BootAnnouncements, AddressConfigurationLine) {
  test::LogCapture logs;
  BootAnnouncements::announceAddressConfiguration(AddressReport::fromConfigMethod("DHCP"));
  BootAnnouncements::announceAddressConfiguration(AddressReport::fromConfigMethod(std::nullopt));
  const auto dhcp = "Address: DHCP — check that this address is reserved for this machine on the DHCP server. An "
                    "address that moves takes the TLS certificate's coverage with it, and the browsers stop trusting "
                    "the engine.";
  EXPECT_EQ(logs.value(dhcp, "configMethod"), "DHCP");
  const auto other = "Address: unclassified — this engine does not classify how this address was obtained, so there "
                     "is nothing to conclude from it here — read it in the machine's Network settings.";
  EXPECT_EQ(logs.value(other, "configMethod"), "<absent>");
}

// An empty pattern counts as nothing stored and logs no complaint. For a malformed one the reason
// has to name the offending part, {bogus}, so that the reader knows what to change.
TEST(BootAnnouncements, StoredPatternIsValidatedAsInForce) {
  test::LogCapture logs;
  BootAnnouncements::announceStoredPatternShape("");
  EXPECT_EQ(logs.count("Stored file name pattern is malformed"), 0);
  BootAnnouncements::announceStoredPatternShape("{bogus}-{date}");
  EXPECT_EQ(logs.value("Stored file name pattern is malformed", "pattern"), "{bogus}-{date}");
  EXPECT_NE(logs.value("Stored file name pattern is malformed", "reason").find("{bogus}"), std::string::npos);
}

// A report without clashes still logs one line, so the log shows that the check took place.
TEST(BootAnnouncements, TrackNamingClashesAndCleanReport) {
  test::LogCapture logs;
  TrackNamingReport report;
  report.pattern = "{location}.{ext}";
  BootAnnouncements::announceTrackNaming(report);
  EXPECT_EQ(logs.count("Every track writes a distinct file name"), 1);
  // One file name is shared by two tracks, hence "names" 1 and "tracks" 2. The ids are given as 5
  // and 3 to show that the log sorts them as [3, 5].
  report.clashes = {{"Aud.wav", {{5, "Hall"}, {3, "Kitchen"}}}};
  BootAnnouncements::announceTrackNaming(report);
  const std::string clash = "Tracks would write the same file name";
  EXPECT_EQ(logs.value(clash, "pattern"), "{location}.{ext}");
  EXPECT_EQ(logs.value(clash, "tracks"), "2");
  EXPECT_EQ(logs.value(clash, "names"), "1");
  EXPECT_EQ(logs.value(clash, "ids"), "[3, 5]");
}

}  // namespace
}  // namespace zx4
