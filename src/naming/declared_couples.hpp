#pragma once
// Declared couples: a track's (location, sublocation) is declared when the
// registry holds a top-level node with the location as code and, directly
// under it, a child with the sublocation as code. Codes compare exactly, up
// to canonical equivalence.

#include <optional>
#include <string>
#include <vector>

#include "common/typed_error.hpp"
#include "naming/location.hpp"
#include "naming/location_convention.hpp"

namespace zx4 {

struct LocationCouple {
  std::string location;
  std::string sublocation;
  friend bool operator==(const LocationCouple&, const LocationCouple&) = default;
};

bool declares(const std::vector<Location>& locations, std::string_view location,
              const std::optional<std::string>& sublocation);

// The first couple in location order whose codes are both non-empty.
std::optional<LocationCouple> firstCouple(const std::vector<Location>& locations);

enum class TrackLocationErrorCase { undeclaredCouple, roomMissing };

class TrackLocationError : public TypedError<TrackLocationErrorCase> {
 public:
  HTTPStatus httpStatus() const noexcept override { return HTTPStatuses::badRequest; }

  // `convention` only writes the couple in the message.
  static TrackLocationError undeclaredCouple(std::string location, std::string sublocation,
                                             LocationConvention convention);
  static TrackLocationError roomMissing(std::string location);
  // undeclaredCouple when a non-empty sublocation is given, else roomMissing.
  static TrackLocationError refusing(const std::string& location,
                                     const std::optional<std::string>& sublocation,
                                     const LocationConvention& convention);

  const std::string& location() const { return location_; }
  const std::string& sublocation() const { return sublocation_; }
  const LocationConvention& convention() const { return convention_; }

  friend bool operator==(const TrackLocationError& a, const TrackLocationError& b) {
    return a.kind() == b.kind() && a.location_ == b.location_ && a.sublocation_ == b.sublocation_ &&
           a.convention_ == b.convention_;
  }

 private:
  TrackLocationError(TrackLocationErrorCase kind, const std::string& message, std::string location,
                     std::string sublocation, LocationConvention convention);

  std::string location_;
  std::string sublocation_;
  LocationConvention convention_;
};

}  // namespace zx4
