#pragma once
// Why the monitor session service refused to give a browser a session. The
// session routes answer each case with a body of their own; the sentences
// here serve the log and any other caller.

#include <cstddef>
#include <string>

#include "common/http_status.hpp"
#include "common/typed_error.hpp"

namespace zx4 {

enum class MonitorSessionErrorCase {
  capacityExceeded,
  nameAlreadyTaken,
  nameGenerationExhausted,
  nameTooLong,
  nameHasControlCharacters,
};

class MonitorSessionError : public TypedError<MonitorSessionErrorCase> {
 public:
  static MonitorSessionError capacityExceeded(std::size_t limit) {
    return {MonitorSessionErrorCase::capacityExceeded,
            "Too many monitoring sessions (limit: " + std::to_string(limit) + ")", limit};
  }
  static MonitorSessionError nameAlreadyTaken(const std::string& name) {
    return {MonitorSessionErrorCase::nameAlreadyTaken, "Session name already taken: " + name, 0, name};
  }
  static MonitorSessionError nameGenerationExhausted() {
    return {MonitorSessionErrorCase::nameGenerationExhausted, "Could not find a free session name"};
  }
  static MonitorSessionError nameTooLong(std::size_t limit) {
    return {MonitorSessionErrorCase::nameTooLong,
            "A session name may have at most " + std::to_string(limit) + " characters; choose a shorter name", limit};
  }
  static MonitorSessionError nameHasControlCharacters() {
    return {MonitorSessionErrorCase::nameHasControlCharacters,
            "A session name may not contain control characters; choose a name of printable characters"};
  }

  // The capacity of the refused creation; 0 for the other cases.
  std::size_t limit() const noexcept { return limit_; }
  // The refused name; empty unless the name was taken.
  const std::string& name() const noexcept { return name_; }

  HTTPStatus httpStatus() const noexcept override {
    switch (kind()) {
      case MonitorSessionErrorCase::capacityExceeded:
      case MonitorSessionErrorCase::nameGenerationExhausted:
        return HTTPStatuses::serviceUnavailable;
      case MonitorSessionErrorCase::nameAlreadyTaken:
        return HTTPStatuses::conflict;
      case MonitorSessionErrorCase::nameTooLong:
      case MonitorSessionErrorCase::nameHasControlCharacters:
        return HTTPStatuses::badRequest;
    }
    return HTTPStatuses::internalServerError;
  }

 private:
  MonitorSessionError(MonitorSessionErrorCase kind, std::string message, std::size_t limit = 0,
                      std::string name = {})
      : TypedError(kind, std::move(message)), limit_(limit), name_(std::move(name)) {}

  std::size_t limit_;
  std::string name_;
};

}  // namespace zx4
