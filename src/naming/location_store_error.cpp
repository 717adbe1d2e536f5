#include "naming/location_store_error.hpp"

namespace zx4 {

LocationStoreError LocationStoreError::duplicatePath(const std::string& path) {
  return {LocationStoreErrorCase::duplicatePath, "Location path already exists: " + path, path};
}

LocationStoreError LocationStoreError::notFound(const Uuid& id) {
  return {LocationStoreErrorCase::notFound, "Location not found: " + id.text(), id.text()};
}

LocationStoreError LocationStoreError::invalidParent(const Uuid& parentId) {
  return {LocationStoreErrorCase::invalidParent, "Parent location not found: " + parentId.text(),
          parentId.text()};
}

LocationStoreError LocationStoreError::cannotDeleteWithChildren(const Uuid& id) {
  return {LocationStoreErrorCase::cannotDeleteWithChildren,
          "Cannot delete location with children: " + id.text(), id.text()};
}

LocationStoreError LocationStoreError::ioError(const std::string& text) {
  return {LocationStoreErrorCase::ioError, "IO error: " + text, text};
}

LocationStoreError LocationStoreError::cyclicParent(const Uuid& id, const Uuid& parentId) {
  return {LocationStoreErrorCase::cyclicParent,
          "Location " + id.text() + " cannot be placed under " + parentId.text() +
              ": that is the location itself or one of its descendants",
          parentId.text()};
}

HttpStatus LocationStoreError::httpStatus() const noexcept {
  switch (kind()) {
    case LocationStoreErrorCase::invalidParent:
    case LocationStoreErrorCase::cyclicParent:
      return HttpStatuses::badRequest;
    case LocationStoreErrorCase::notFound:
      return HttpStatuses::notFound;
    case LocationStoreErrorCase::duplicatePath:
    case LocationStoreErrorCase::cannotDeleteWithChildren:
      return HttpStatuses::conflict;
    case LocationStoreErrorCase::ioError:
      break;
  }
  return HttpStatuses::internalServerError;
}

}  // namespace zx4
