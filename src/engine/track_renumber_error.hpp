/*
 * Gives a refused renumbering a typed error that carries its case, a sentence and the track ids
 * concerned. The constructor is private, so new refusals are made through the static functions,
 * which keep case and sentence matched.
 */
#pragma once
// The refusal of a renumbering; thrown before any track changes.

#include <cstdint>
#include <vector>

#include "common/typed_error.hpp"

namespace zx4 {

enum class TrackRenumberErrorCase { unknownTracks, noTracksGiven };

class TrackRenumberError : public TypedError<TrackRenumberErrorCase> {
 public:
  HTTPStatus httpStatus() const noexcept override { return HTTPStatuses::badRequest; }

  // `ids` in ascending order.
  static TrackRenumberError unknownTracks(std::vector<std::uint16_t> ids);
  static TrackRenumberError noTracksGiven();

  const std::vector<std::uint16_t>& ids() const noexcept { return ids_; }

  // The sentence is not compared, as case and ids already determine it.
  friend bool operator==(const TrackRenumberError& a, const TrackRenumberError& b) {
    return a.kind() == b.kind() && a.ids_ == b.ids_;
  }

 private:
  TrackRenumberError(TrackRenumberErrorCase kind, const std::string& message,
                     std::vector<std::uint16_t> ids)
      : TypedError(kind, message), ids_(std::move(ids)) {}

  // Empty for noTracksGiven.
  std::vector<std::uint16_t> ids_;
};

}  // namespace zx4
