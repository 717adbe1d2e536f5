/*
 * Screens a server name by its length, its characters and how it starts, without any lookup, so a
 * name that passes may still fail to resolve.
 */
#include "ntp/ntp_server_name.hpp"

#include <algorithm>

namespace zx4 {
namespace {

constexpr std::size_t kLongestHostName = 253;

bool isNameCharacter(char character) {
  const bool letter = (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
  const bool digit = character >= '0' && character <= '9';
  return letter || digit || character == '.' || character == '-' || character == ':';
}

}  // namespace

bool isPlausibleNTPServerName(std::string_view name) {
  if (name.empty() || name.size() > kLongestHostName) return false;
  if (!std::all_of(name.begin(), name.end(), isNameCharacter)) return false;
  if (name.front() == '.' || name.front() == '-') return false;
  // A leading colon is accepted only as part of a double one: "::1" passes, ":1" does not.
  return name.front() != ':' || name.starts_with("::");
}

}  // namespace zx4
