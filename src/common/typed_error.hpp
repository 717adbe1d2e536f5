#pragma once
// Errors are thrown as typed exceptions: an enumeration of cases plus the
// operator-facing sentence, which is what().

#include <stdexcept>
#include <string>

namespace zx4 {

template <typename Case>
class TypedError : public std::runtime_error {
 public:
  TypedError(Case kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Case kind() const noexcept { return kind_; }

 private:
  Case kind_;
};

}  // namespace zx4
