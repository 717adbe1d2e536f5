/*
 * Wraps the law's text as a live state message for connected clients.
 */
#include "api/pan_law/pan_law_messages.hpp"

#include "api/live/state_messages.hpp"

namespace zx4 {

std::string panLawStateMessage(PanLaw law) {
  return stateTextMessage("panLaw", panLawText(law));
}

}  // namespace zx4
