#pragma once
// A list as one line of text for logs and sentences: "a, b, c".

#include <string>
#include <string_view>
#include <vector>

namespace zx4 {

inline std::string joined(const std::vector<std::string>& items, std::string_view separator = ", ") {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

}  // namespace zx4
