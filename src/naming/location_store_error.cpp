/*
 * Builds the registry's refusals, each from a kind, a message for the API and a bare subject, so a
 * caller can read the path, id or text without cutting it out of the message. The constructor is
 * private, so outside code gets its errors from these factories. httpStatus() later turns the
 * stored kind into a response code.
 */
#include "naming/location_store_error.hpp"

namespace zx4 {

LocationStoreError LocationStoreError::duplicatePath(const std::string& path) {
  return {LocationStoreErrorCase::duplicatePath, "Location path already exists: " + path, path};
}

LocationStoreError LocationStoreError::notFound(const UUID& id) {
  return {LocationStoreErrorCase::notFound, "Location not found: " + id.text(), id.text()};
}

LocationStoreError LocationStoreError::invalidParent(const UUID& parentId) {
  return {LocationStoreErrorCase::invalidParent, "Parent location not found: " + parentId.text(),
          parentId.text()};
}

LocationStoreError LocationStoreError::cannotDeleteWithChildren(const UUID& id) {
  return {LocationStoreErrorCase::cannotDeleteWithChildren,
          "Cannot delete location with children: " + id.text(), id.text()};
}

LocationStoreError LocationStoreError::ioError(const std::string& text) {
  return {LocationStoreErrorCase::ioError, "IO error: " + text, text};
}

// The subject is the refused parent, not the location being moved; the message names both.
LocationStoreError LocationStoreError::cyclicParent(const UUID& id, const UUID& parentId) {
  return {LocationStoreErrorCase::cyclicParent,
          "Location " + id.text() + " cannot be placed under " + parentId.text() +
              ": that is the location itself or one of its descendants",
          parentId.text()};
}

HTTPStatus LocationStoreError::httpStatus() const noexcept {
  switch (kind()) {
    case LocationStoreErrorCase::invalidParent:
    case LocationStoreErrorCase::cyclicParent:
      return HTTPStatuses::badRequest;
    case LocationStoreErrorCase::notFound:
      return HTTPStatuses::notFound;
    case LocationStoreErrorCase::duplicatePath:
    case LocationStoreErrorCase::cannotDeleteWithChildren:
      return HTTPStatuses::conflict;
    // Leaves the switch for the shared 500 below. Without a default label, a compiler that checks
    // enum switches can point out a kind added later.
    case LocationStoreErrorCase::ioError:
      break;
  }
  return HTTPStatuses::internalServerError;
}

}  // namespace zx4
