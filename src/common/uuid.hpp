#pragma once
// UUIDs identify buses, sources, consumers, labels, locations, views and
// sessions. Text form: upper-case 8-4-4-4-12 hex; parsing accepts either case.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zx4 {

class UUID {
 public:
  UUID() = default;  // the nil UUID
  explicit UUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A random (version 4) UUID.
  static UUID random();
  // None unless `text` is exactly 36 characters in the 8-4-4-4-12 form.
  static std::optional<UUID> parse(std::string_view text);

  std::string text() const;  // upper case
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend auto operator<=>(const UUID&, const UUID&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace zx4

template <>
struct std::hash<zx4::UUID> {
  std::size_t operator()(const zx4::UUID& uuid) const noexcept {
    std::size_t value = 0;
    for (const auto byte : uuid.bytes()) value = value * 131 + byte;
    return value;
  }
};
