#pragma once
// The pan-law object the pan-law routes answer: the law in force, its name,
// and every law an operator may choose, in the render core's order.

#include <string>

#include "settings/global_settings.hpp"

namespace zx4::PanLawRoutes {

// {"panLaw":"...","displayName":"...","options":[{"value":"...","label":"..."},...]}
std::string serializePanLaw(PanLaw law);

}  // namespace zx4::PanLawRoutes
