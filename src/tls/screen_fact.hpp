#pragma once
// One fact of the TLS and network screens: the value shown, and the sentence
// that tells the operator what that value means for them.

#include <string>

namespace zx4 {

struct ScreenFact {
  std::string value;
  std::string described;

  friend bool operator==(const ScreenFact&, const ScreenFact&) = default;
};

}  // namespace zx4
