#pragma once
// The locations registry's refusals; what() is the text the API returns.

#include <string>

#include "common/typed_error.hpp"
#include "common/uuid.hpp"

namespace zx4 {

enum class LocationStoreErrorCase {
  duplicatePath,
  notFound,
  invalidParent,
  cannotDeleteWithChildren,
  ioError,
  cyclicParent,  // the new parent is the node itself or one of its descendants
};

class LocationStoreError : public TypedError<LocationStoreErrorCase> {
 public:
  static LocationStoreError duplicatePath(const std::string& path);
  static LocationStoreError notFound(const UUID& id);
  static LocationStoreError invalidParent(const UUID& parentId);
  static LocationStoreError cannotDeleteWithChildren(const UUID& id);
  static LocationStoreError ioError(const std::string& text);
  static LocationStoreError cyclicParent(const UUID& id, const UUID& parentId);

  // A missing parent or a loop is the request's fault (400), a taken path or
  // a node that still has children a conflict with the registry (409), an
  // unknown id 404 and a failed read or write the system's own (500).
  HTTPStatus httpStatus() const noexcept override;

  // The path, the id or the text the error carries.
  const std::string& subject() const { return subject_; }

 private:
  LocationStoreError(LocationStoreErrorCase kind, const std::string& message, std::string subject)
      : TypedError(kind, message), subject_(std::move(subject)) {}

  std::string subject_;
};

}  // namespace zx4
