#pragma once
// The refusal of a track level or gate time from a request that lies
// outside what a track can use: levels from -120 to +40 dB, gate times from
// 0 to 10,000 ms. Nothing is changed when it is thrown.

#include <string_view>

#include "common/typed_error.hpp"

namespace zx4 {

enum class TrackValueErrorCase { levelOutOfRange, gateTimeOutOfRange };

class TrackValueError : public TypedError<TrackValueErrorCase> {
 public:
  static constexpr float kLowestLevelDb = -120.0f;
  static constexpr float kHighestLevelDb = 40.0f;
  static constexpr float kLongestGateTimeMs = 10'000.0f;

  HTTPStatus httpStatus() const noexcept override { return HTTPStatuses::badRequest; }

  // `key` is the query key the value came with.
  static TrackValueError levelOutOfRange(std::string_view key, float decibels);
  static TrackValueError gateTimeOutOfRange(std::string_view key, float milliseconds);

 private:
  using TypedError::TypedError;
};

}  // namespace zx4
