#pragma once
// Finding the output unit's component and creating instances of it.

#include <cstdint>
#include <memory>

#include "platform/hal_types.hpp"
#include "platform/output_unit.hpp"

namespace zx4::platform {

// Zero in type, sub-type or manufacturer matches anything.
struct ComponentDescription {
  std::uint32_t type = 0;
  std::uint32_t subType = 0;
  std::uint32_t manufacturer = 0;
  std::uint32_t flags = 0;
  std::uint32_t flagsMask = 0;
};

namespace ComponentCode {
inline constexpr std::uint32_t outputType = fourCharCode("auou");
inline constexpr std::uint32_t halOutputSubType = fourCharCode("ahal");
inline constexpr std::uint32_t systemManufacturer = fourCharCode("appl");
}  // namespace ComponentCode

struct AudioComponent {
  ComponentDescription description;
};

// The first component of `hardware` after `previous` (null: from the start)
// that matches, or null. The simulated system offers one: the hardware output
// unit.
const AudioComponent* findNextComponent(AudioHardware& hardware, const AudioComponent* previous,
                                        const ComponentDescription& wanted);

// A new instance on `hardware`. A status of success with no instance is
// possible (and must be treated as a failure).
Status newComponentInstance(std::shared_ptr<AudioHardware> hardware, const AudioComponent* component,
                            std::unique_ptr<OutputUnit>& unit);

}  // namespace zx4::platform
