/*
 * Gives each health level its fixed lower-case text; a value outside the enumeration leaves the
 * switch and reads "stopped".
 */
#include "engine/health/health_verdict.hpp"

namespace zx4 {

std::string_view healthLevelText(HealthLevel level) {
  switch (level) {
    case HealthLevel::stopped: return "stopped";
    case HealthLevel::green: return "green";
    case HealthLevel::yellow: return "yellow";
    case HealthLevel::orange: return "orange";
    case HealthLevel::red: return "red";
  }
  return "stopped";
}

}  // namespace zx4
