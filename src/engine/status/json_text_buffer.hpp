#pragma once
// A write cursor over a std::string for the per-channel objects of the levels
// message, which is written for every client about 30 times a second: fixed
// texts are copied with their compile-time length and numbers are formatted
// straight into the string, so no append measures or re-checks anything.
// Callers reserve room for each object with `ensure` before writing it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zx4::JSONSerializer {

class JsonTextBuffer {
 public:
  // Writes after the current end of `out`; `finish` (or the destructor)
  // trims `out` to what was written.
  explicit JsonTextBuffer(std::string& out);
  ~JsonTextBuffer() { finish(); }
  JsonTextBuffer(const JsonTextBuffer&) = delete;
  JsonTextBuffer& operator=(const JsonTextBuffer&) = delete;

  // Makes room for at least `bytes` more characters.
  void ensure(std::size_t bytes) {
    if (static_cast<std::size_t>(limit_ - cursor_) < bytes) grow(bytes);
  }

  template <std::size_t N>
  void literal(const char (&text)[N]) {
    std::memcpy(cursor_, text, N - 1);
    cursor_ += N - 1;
  }
  void text(std::string_view plain) {  // already JSON-safe
    std::memcpy(cursor_, plain.data(), plain.size());
    cursor_ += plain.size();
  }
  void character(char c) { *cursor_++ = c; }

  // Each needs at most 32 characters of room.
  void floating(float value);   // shortest round trip; null when not finite
  void floating(double value);
  void level(float dbfs);       // -100.0 when not finite
  // Exactly `decimals` decimals, as printf's %.Nf; null when not finite.
  // Needs room for the whole part plus the decimals.
  void fixed(double value, int decimals);
  void unsignedInteger(std::uint64_t value);
  void integer(std::int64_t value);
  void boolean(bool value) {
    if (value) {
      literal("true");
    } else {
      literal("false");
    }
  }

  void finish();

 private:
  void grow(std::size_t bytes);

  std::string& out_;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
};

}  // namespace zx4::JSONSerializer
