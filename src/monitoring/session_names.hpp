#pragma once
// Readable names for monitor sessions that the browser does not name: an
// animal and a colour joined by a hyphen ("renard-bleu"). The name is also
// the session bus's name, so it avoids every name already taken; when all
// 225 combinations are taken, a name made from a random UUID is used.

#include <cstddef>
#include <set>
#include <string>

namespace zx4::SessionNames {

inline constexpr std::size_t kCombinations = 15 * 15;

// The animal at index / 15, "-", the colour at index % 15; index < 225.
std::string nameAt(std::size_t index);

// The first combination not in `taken`, walking up from `start` and
// wrapping from 224 to 0; the fallback when every one is taken. Membership
// is exact: case and every character count.
std::string firstFreeFrom(const std::set<std::string>& taken, std::size_t start);

// firstFreeFrom with a start drawn uniformly from the 225 combinations.
std::string generate(const std::set<std::string>& taken);

// "session-" and 8 lower-case hexadecimal digits of a random UUID.
std::string fallbackName();

}  // namespace zx4::SessionNames
