#pragma once
// The track view store's refusals and I/O error, with the sentences the view
// routes return to clients and the status each answers with.

#include <string>

#include "common/http_status.hpp"
#include "common/text/control_character_error.hpp"
#include "common/typed_error.hpp"
#include "common/uuid.hpp"

namespace zx4 {

enum class TrackViewStoreErrorCase { duplicateName, notFound, ioError, emptyName, controlCharacters };

class TrackViewStoreError : public TypedError<TrackViewStoreErrorCase> {
 public:
  static TrackViewStoreError duplicateName(const std::string& name) {
    return {TrackViewStoreErrorCase::duplicateName, "View name already exists: " + name, quoted(name)};
  }
  static TrackViewStoreError notFound(const UUID& id) {
    return {TrackViewStoreErrorCase::notFound, "View not found: " + id.text(), id.text()};
  }
  static TrackViewStoreError ioError(const std::string& message) {
    return {TrackViewStoreErrorCase::ioError, "IO error: " + message, quoted(message)};
  }
  static TrackViewStoreError emptyName() {
    return {TrackViewStoreErrorCase::emptyName, "View name cannot be empty", std::string()};
  }
  // The sentence every name or filter text holding a control character is
  // refused with; `field` names it as the request gave it.
  static TrackViewStoreError controlCharacters(std::string_view field) {
    return {TrackViewStoreErrorCase::controlCharacters, ControlCharacterError(field).what(), std::string()};
  }

  // An empty name, or one holding a control character, is the request's
  // fault (400), a name in use collides (409), an unknown id is not found
  // (404); only a failed file is the system's (500).
  HTTPStatus httpStatus() const noexcept override {
    switch (kind()) {
      case TrackViewStoreErrorCase::emptyName:
      case TrackViewStoreErrorCase::controlCharacters:
        return HTTPStatuses::badRequest;
      case TrackViewStoreErrorCase::notFound:
        return HTTPStatuses::notFound;
      case TrackViewStoreErrorCase::duplicateName:
        return HTTPStatuses::conflict;
      case TrackViewStoreErrorCase::ioError:
        return HTTPStatuses::internalServerError;
    }
    return HTTPStatuses::internalServerError;
  }

  // The case and what it carries, as a log line names a refusal:
  // duplicateName("Drums"), notFound(0F0F...), emptyName.
  std::string caseText() const {
    const std::string name = caseName();
    if (carried_.empty()) return name;
    return name + "(" + carried_ + ")";
  }

 private:
  TrackViewStoreError(TrackViewStoreErrorCase kind, const std::string& message, std::string carried)
      : TypedError(kind, message), carried_(std::move(carried)) {}

  static std::string quoted(const std::string& text) { return "\"" + text + "\""; }

  std::string caseName() const {
    switch (kind()) {
      case TrackViewStoreErrorCase::duplicateName:
        return "duplicateName";
      case TrackViewStoreErrorCase::notFound:
        return "notFound";
      case TrackViewStoreErrorCase::ioError:
        return "ioError";
      case TrackViewStoreErrorCase::emptyName:
        return "emptyName";
      case TrackViewStoreErrorCase::controlCharacters:
        return "controlCharacters";
    }
    return "unknown";
  }

  // The value the case carries, written for the log; empty when none.
  std::string carried_;
};

}  // namespace zx4
