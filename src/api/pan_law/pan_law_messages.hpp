#pragma once
// The pan-law family's live state: the pan law buses are mixed with.

#include <string>

#include "settings/global_settings.hpp"

namespace zx4 {

// {"type":"state","panLaw":"<law>"}
std::string panLawStateMessage(PanLaw law);

}  // namespace zx4
