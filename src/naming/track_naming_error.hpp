#pragma once
// The refusal of a change under which two tracks would write the same file
// name.

#include "common/typed_error.hpp"
#include "naming/file_naming.hpp"

namespace zx4 {

enum class TrackNamingErrorCase { patternDoesNotDiscriminate, tracksShareTheSameName };

class TrackNamingError : public TypedError<TrackNamingErrorCase> {
 public:
  HTTPStatus httpStatus() const noexcept override { return HTTPStatuses::badRequest; }

  TrackNamingError(TrackNamingErrorCase kind, FileNaming::NameCollision collision);

  // tracksShareTheSameName when the two display names are equal, else
  // patternDoesNotDiscriminate.
  static TrackNamingError forCollision(FileNaming::NameCollision collision);

  const FileNaming::NameCollision& collision() const { return collision_; }

  friend bool operator==(const TrackNamingError& a, const TrackNamingError& b) {
    return a.kind() == b.kind() && a.collision_ == b.collision_;
  }

 private:
  FileNaming::NameCollision collision_;
};

}  // namespace zx4
