/*
 * Offers a single fixed component and builds output units from it. A caller searches with
 * findNextComponent and passes the pointer it gets to newComponentInstance; both ask the hardware
 * for an injected fault first.
 */
#include "platform/audio_component.hpp"

#include <utility>

#include "platform/audio_hardware.hpp"

namespace zx4::platform {
namespace {

const AudioComponent kHalOutput{{ComponentCode::outputType, ComponentCode::halOutputSubType,
                                 ComponentCode::systemManufacturer, 0, 0}};

bool fieldMatches(std::uint32_t wanted, std::uint32_t offered) {
  return wanted == 0 || wanted == offered;
}

}  // namespace

const AudioComponent* findNextComponent(AudioHardware& hardware, const AudioComponent* previous,
                                        const ComponentDescription& wanted) {
  // With one component on offer, nothing can follow a previous one.
  if (previous != nullptr) return nullptr;
  if (hardware.takeUnitFault(UnitCall::findComponent)) return nullptr;
  const auto& offered = kHalOutput.description;
  // Flags are compared only in the bits of the mask. The offered flags are 0, so wanting a masked
  // bit set finds nothing.
  const bool matches = fieldMatches(wanted.type, offered.type) &&
                       fieldMatches(wanted.subType, offered.subType) &&
                       fieldMatches(wanted.manufacturer, offered.manufacturer) &&
                       (offered.flags & wanted.flagsMask) == (wanted.flags & wanted.flagsMask);
  return matches ? &kHalOutput : nullptr;
}

Status newComponentInstance(std::shared_ptr<AudioHardware> hardware, const AudioComponent* component,
                            std::unique_ptr<OutputUnit>& unit) {
  // Cleared first, so a failure never leaves the caller an older instance.
  unit.reset();
  if (const auto fault = hardware->takeUnitFault(UnitCall::newInstance)) return *fault;
  // Compared by address: a copy of the component is refused.
  if (component != &kHalOutput) return UnitStatus::invalidParameter;
  unit = std::make_unique<OutputUnit>(std::move(hardware));
  return kStatusOk;
}

}  // namespace zx4::platform
