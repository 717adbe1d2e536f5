/*
 * Pairs each way a bus operation can fail with a case that code can branch on and a sentence for
 * people. Every factory builds its sentence from the ids or names passed in, so a caller supplies
 * only the facts and the wording stays in one place.
 */
#pragma once
// The bus store's refusals and I/O error, with the sentences the bus routes
// return to clients.

#include <cstdint>
#include <string>

#include "common/typed_error.hpp"
#include "common/uuid.hpp"

namespace zx4 {

enum class BusStoreErrorCase { duplicateName, notFound, sourceNotFound, consumerNotFound, trackAlreadyInBus, ioError };

class BusStoreError : public TypedError<BusStoreErrorCase> {
 public:
  static BusStoreError duplicateName(const std::string& name) {
    return {BusStoreErrorCase::duplicateName, "Bus name already exists: " + name};
  }
  static BusStoreError notFound(const Uuid& busId) {
    return {BusStoreErrorCase::notFound, "Bus not found: " + busId.text()};
  }
  static BusStoreError sourceNotFound(const Uuid& busId, const Uuid& sourceId) {
    return {BusStoreErrorCase::sourceNotFound, "Source " + sourceId.text() + " not found in bus " + busId.text()};
  }
  static BusStoreError consumerNotFound(const Uuid& busId, const Uuid& consumerId) {
    return {BusStoreErrorCase::consumerNotFound, "Consumer " + consumerId.text() + " not found in bus " + busId.text()};
  }
  // Names the bus by its name where the not-found errors give its id: track 3 and bus "Main" give
  // "Track 3 already exists in bus Main".
  static BusStoreError trackAlreadyInBus(std::uint16_t trackId, const std::string& busName) {
    return {BusStoreErrorCase::trackAlreadyInBus,
            "Track " + std::to_string(trackId) + " already exists in bus " + busName};
  }
  // The caller's message is kept whole behind the prefix.
  static BusStoreError ioError(const std::string& message) {
    return {BusStoreErrorCase::ioError, "IO error: " + message};
  }

 private:
  using TypedError::TypedError;
};

}  // namespace zx4
