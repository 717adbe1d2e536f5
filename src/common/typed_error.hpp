#pragma once
// Errors are thrown as typed exceptions: an enumeration of cases plus the
// operator-facing sentence, which is what(). Each error type states the HTTP
// status a request that fails with it answers with, so the server maps errors
// to statuses without knowing the subsystems that throw them.

#include <stdexcept>
#include <string>

#include "common/http_status.hpp"

namespace zx4 {

template <typename Case>
class TypedError : public std::runtime_error, public HTTPStatusCarrier {
 public:
  TypedError(Case kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Case kind() const noexcept { return kind_; }

 private:
  Case kind_;
};

}  // namespace zx4
