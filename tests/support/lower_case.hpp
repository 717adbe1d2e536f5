#pragma once
// Ids and other ASCII texts spelled in lower case, for suites that check the
// API reads either spelling.

#include <cctype>
#include <string>

namespace zx4::test {

inline std::string toLower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace zx4::test
