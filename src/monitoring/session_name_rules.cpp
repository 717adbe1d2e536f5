#include "monitoring/session_name_rules.hpp"

#include <array>

#include "common/text/unicode_text.hpp"
#include "monitoring/monitor_session_error.hpp"

namespace zx4::SessionNameRules {
namespace {

// The UTF-8 forms of the space separators beyond ASCII: no-break space,
// ogham space mark, en quad to hair space, narrow no-break space, medium
// mathematical space and ideographic space.
constexpr std::array<std::string_view, 16> kWideSpaces = {
    "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"};

std::size_t blankPrefixLength(std::string_view text) {
  if (text.front() == ' ' || text.front() == '\t') return 1;
  for (const std::string_view space : kWideSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

bool isBlank(std::string_view name) {
  while (!name.empty()) {
    const std::size_t length = blankPrefixLength(name);
    if (length == 0) return false;
    name.remove_prefix(length);
  }
  return true;
}

void requireAcceptable(std::string_view name) {
  if (UnicodeText::hasControlCharacter(name)) throw MonitorSessionError::nameHasControlCharacters();
  if (UnicodeText::characters(name).size() > kMaxCharacters) throw MonitorSessionError::nameTooLong(kMaxCharacters);
}

}  // namespace zx4::SessionNameRules
