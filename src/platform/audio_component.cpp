#include "platform/audio_component.hpp"

namespace zx4::platform {
namespace {

const AudioComponent kHalOutput{{ComponentCode::outputType, ComponentCode::halOutputSubType,
                                 ComponentCode::systemManufacturer, 0, 0}};

bool fieldMatches(std::uint32_t wanted, std::uint32_t offered) {
  return wanted == 0 || wanted == offered;
}

}  // namespace

const AudioComponent* findNextComponent(const AudioComponent* previous,
                                        const ComponentDescription& wanted) {
  if (previous != nullptr) return nullptr;
  if (audioHardware().takeUnitFault(UnitCall::findComponent)) return nullptr;
  const auto& offered = kHalOutput.description;
  const bool matches = fieldMatches(wanted.type, offered.type) &&
                       fieldMatches(wanted.subType, offered.subType) &&
                       fieldMatches(wanted.manufacturer, offered.manufacturer) &&
                       (offered.flags & wanted.flagsMask) == (wanted.flags & wanted.flagsMask);
  return matches ? &kHalOutput : nullptr;
}

Status newComponentInstance(const AudioComponent* component, std::unique_ptr<OutputUnit>& unit) {
  unit.reset();
  auto hardware = installedAudioHardware();
  if (const auto fault = hardware->takeUnitFault(UnitCall::newInstance)) return *fault;
  if (component != &kHalOutput) return UnitStatus::invalidParameter;
  unit = std::make_unique<OutputUnit>(std::move(hardware));
  return kStatusOk;
}

}  // namespace zx4::platform
