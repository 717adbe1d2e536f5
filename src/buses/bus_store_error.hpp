/*
 * Turns the bus store's refusals into exceptions that pair a case with a finished sentence. The
 * store calls a static factory with the ids, names or numbers concerned, and httpStatus() later
 * picks the response code from the case alone. Unlike BusServiceError, the class keeps no separate
 * bus name, so that detail can be read only from the sentence.
 */
#pragma once
// The bus store's refusals and I/O error, with the sentences the bus routes
// return to clients.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/http_status.hpp"
#include "common/typed_error.hpp"
#include "common/uuid.hpp"

namespace zx4 {

enum class BusStoreErrorCase {
  duplicateName,
  notFound,
  sourceNotFound,
  consumerNotFound,
  trackAlreadyInBus,
  ioError,
  trackOutOfRange,
  duplicateConsumer,
  tooManyConsumers,
  notFinite,
  unprotectProtectedBus,
};

class BusStoreError : public TypedError<BusStoreErrorCase> {
 public:
  // The store passes the requested name, which may be encoded differently from the existing name
  // it collides with.
  static BusStoreError duplicateName(const std::string& name) {
    return {BusStoreErrorCase::duplicateName, "Bus name already exists: " + name};
  }
  static BusStoreError notFound(const UUID& busId) {
    return {BusStoreErrorCase::notFound, "Bus not found: " + busId.text()};
  }
  // The bus id comes first here although the sentence names the source first. Both are UUIDs, so
  // swapped arguments would compile and give a misleading sentence.
  static BusStoreError sourceNotFound(const UUID& busId, const UUID& sourceId) {
    return {BusStoreErrorCase::sourceNotFound, "Source " + sourceId.text() + " not found in bus " + busId.text()};
  }
  static BusStoreError consumerNotFound(const UUID& busId, const UUID& consumerId) {
    return {BusStoreErrorCase::consumerNotFound, "Consumer " + consumerId.text() + " not found in bus " + busId.text()};
  }
  static BusStoreError trackAlreadyInBus(std::uint16_t trackId, const std::string& busName) {
    return {BusStoreErrorCase::trackAlreadyInBus,
            "Track " + std::to_string(trackId) + " already exists in bus " + busName};
  }
  // The store's own text already says which step failed, giving for example "IO error: Failed to
  // save buses: ..." with the cause at the end.
  static BusStoreError ioError(const std::string& message) {
    return {BusStoreErrorCase::ioError, "IO error: " + message};
  }
  static BusStoreError trackOutOfRange(std::uint16_t trackId) {
    // The 256 is plain text, while the check compares with BusLimits::maxTrackId, so a new limit
    // must be changed here too.
    return {BusStoreErrorCase::trackOutOfRange, "Track id must be between 1 and 256: " + std::to_string(trackId)};
  }
  static BusStoreError duplicateConsumer(const UUID& consumerId, const std::string& busName) {
    return {BusStoreErrorCase::duplicateConsumer,
            "Consumer " + consumerId.text() + " already exists in bus " + busName};
  }
  // The limit is passed in, so this sentence follows BusLimits::maxConsumers by itself.
  static BusStoreError tooManyConsumers(const std::string& busName, std::size_t limit) {
    return {BusStoreErrorCase::tooManyConsumers,
            "Bus " + busName + " already has " + std::to_string(limit) + " consumers"};
  }
  static BusStoreError notFinite(const std::string& field) {
    return {BusStoreErrorCase::notFinite, "Value of " + field + " must be a finite number"};
  }
  static BusStoreError unprotectProtectedBus(const std::string& busName) {
    return {BusStoreErrorCase::unprotectProtectedBus, "Cannot unprotect protected bus: " + busName};
  }

  // A refusal names what the request got wrong (400), what it collides with
  // (409) or what it did not find (404); only a failed file is the system's.
  HTTPStatus httpStatus() const noexcept override {
    // There is no default branch, so a compiler that checks enum switches can point out a new case
    // without a status.
    switch (kind()) {
      case BusStoreErrorCase::notFound:
      case BusStoreErrorCase::sourceNotFound:
      case BusStoreErrorCase::consumerNotFound:
        return HTTPStatuses::notFound;
      case BusStoreErrorCase::duplicateName:
      case BusStoreErrorCase::trackAlreadyInBus:
      case BusStoreErrorCase::duplicateConsumer:
      case BusStoreErrorCase::tooManyConsumers:
      case BusStoreErrorCase::unprotectProtectedBus:
        return HTTPStatuses::conflict;
      case BusStoreErrorCase::trackOutOfRange:
      case BusStoreErrorCase::notFinite:
        return HTTPStatuses::badRequest;
      case BusStoreErrorCase::ioError:
        return HTTPStatuses::internalServerError;
    }
    // Reached only by a value outside the enumerators, which is reported as a server error.
    return HTTPStatuses::internalServerError;
  }

 private:
  using TypedError::TypedError;
};

}  // namespace zx4
