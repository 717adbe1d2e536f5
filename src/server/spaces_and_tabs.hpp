#pragma once

// Header values are read without the spaces and tabs around them.

#include <string_view>

namespace zx4 {

inline std::string_view trimSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace zx4
