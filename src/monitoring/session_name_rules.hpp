#pragma once
// What a name that a browser asks for its session must be. A blank name
// (only horizontal white space) asks for none, so a generated one is used;
// any other name is used exactly as sent, within these rules.

#include <cstddef>
#include <string_view>

namespace zx4::SessionNameRules {

// Characters as a person sees them (grapheme clusters).
inline constexpr std::size_t kMaxCharacters = 64;

// Only spaces, tabs and other space separators (or nothing at all); line
// breaks are not blank.
bool isBlank(std::string_view name);

// Throws MonitorSessionError when the name is too long or holds a control
// character (C0, DEL or C1).
void requireAcceptable(std::string_view name);

}  // namespace zx4::SessionNameRules
