/*
 * Formats JSON text straight into a string's storage through a raw cursor. The constructor
 * stretches the string to its full capacity so that the cursor writes within its size, and finish
 * cuts it back to what was written. The number writers do not grow the string themselves, so
 * ensure has to run before them; it calls grow when the room left is too small.
 */
#include "engine/status/json_text_buffer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zx4::JSONSerializer {
namespace {

// The shared number form: shortest round trip in the value's own precision,
// integral values with ".0", exponent form below 1e-4 and above 2^53 (double)
// or 2^24 (float).
template <typename T>
char* writeFloating(char* cursor, char* limit, T value, T upperLimit) {
  const T magnitude = std::fabs(value);
  // Zero is kept out of the exponent form and ends up as 0.0, while 0.00005 is below the lower
  // bound and takes it.
  const bool exponent = magnitude != T(0) && (magnitude < T(1e-4) || magnitude > upperLimit);
  const auto format = exponent ? std::chars_format::scientific : std::chars_format::fixed;
  char* const end = std::to_chars(cursor, limit, value, format).ptr;
  if (exponent || std::find(cursor, end, '.') != end) return end;
  // Only a fixed text without a point gets here, so 5 becomes 5.0. These two characters belong to
  // the room the caller ensured.
  end[0] = '.';
  end[1] = '0';
  return end + 2;
}

}  // namespace

JsonTextBuffer::JsonTextBuffer(std::string& out) : out_(out) {
  const std::size_t used = out_.size();
  out_.resize(std::max(out_.capacity(), used + 64));
  cursor_ = out_.data() + used;
  limit_ = out_.data() + out_.size();
}

void JsonTextBuffer::grow(std::size_t bytes) {
  // The offset is taken before the resize, which may move the storage and leave the old cursor
  // dangling.
  const std::size_t used = static_cast<std::size_t>(cursor_ - out_.data());
  out_.resize(std::max(out_.size() * 2, used + bytes));
  cursor_ = out_.data() + used;
  limit_ = out_.data() + out_.size();
}

void JsonTextBuffer::finish() {
  if (cursor_ == nullptr) return;
  out_.resize(static_cast<std::size_t>(cursor_ - out_.data()));
  // The null cursor marks the buffer as finished, so the destructor's own call returns at once.
  cursor_ = limit_ = nullptr;
}

void JsonTextBuffer::floating(float value) {
  if (!std::isfinite(value)) return literal("null");
  cursor_ = writeFloating(cursor_, limit_, value, 16777216.0f);
}

void JsonTextBuffer::floating(double value) {
  if (!std::isfinite(value)) return literal("null");
  cursor_ = writeFloating(cursor_, limit_, value, 9007199254740992.0);
}

void JsonTextBuffer::level(float dbfs) {
  if (!std::isfinite(dbfs)) return literal("-100.0");
  cursor_ = writeFloating(cursor_, limit_, dbfs, 16777216.0f);
}

void JsonTextBuffer::fixed(double value, int decimals) {
  if (!std::isfinite(value)) return literal("null");
  cursor_ = std::to_chars(cursor_, limit_, value, std::chars_format::fixed, decimals).ptr;
}

void JsonTextBuffer::unsignedInteger(std::uint64_t value) {
  cursor_ = std::to_chars(cursor_, limit_, value).ptr;
}

void JsonTextBuffer::integer(std::int64_t value) {
  cursor_ = std::to_chars(cursor_, limit_, value).ptr;
}

}  // namespace zx4::JSONSerializer
