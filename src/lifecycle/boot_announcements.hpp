#pragma once
// What the boot tells the operator before the engine takes any work: whether
// a supervisor reads the exit status, how the primary address is configured,
// and whether the stored file-name pattern is sound and every track writes a
// distinct file name. They only log; the stage checks are the boot steps'.

#include <string>

#include "naming/track_naming_report.hpp"
#include "platform/address_report.hpp"
#include "platform/supervision_report.hpp"

namespace zx4::BootAnnouncements {

void announceSupervision(const SupervisionReport& report);
void announceAddressConfiguration(const AddressReport& report);
// Validates the stored pattern (the default when it is empty) and warns
// when it is malformed; nothing is corrected.
void announceStoredPatternShape(const std::string& storedPattern);
void announceTrackNaming(const TrackNamingReport& report);

}  // namespace zx4::BootAnnouncements
