/*
 * Picks a readable name that is not in the caller's set of taken names. generate() draws a random
 * start, firstFreeFrom() walks the combinations from there through nameAt(), and fallbackName()
 * serves when the walk finds none free.
 */
#include "monitoring/session_names.hpp"

#include <array>
#include <cctype>
#include <random>
#include <string_view>

#include "common/uuid.hpp"

namespace zx4::SessionNames {
namespace {

constexpr std::array<std::string_view, 15> kAnimals = {
    "renard", "hibou",    "lynx",    "castor", "faucon",  "heron",   "blaireau",  "chamois",
    "sanglier", "corbeau", "cerf", "ecureuil", "brochet", "goeland", "bouquetin"};

constexpr std::array<std::string_view, 15> kColors = {
    "bleu",    "vert", "rouge",  "jaune",   "orange", "violet", "indigo", "turquoise",
    "pourpre", "ocre", "cuivre", "argente", "safran", "cobalt", "ambre"};

static_assert(kAnimals.size() * kColors.size() == kCombinations);

std::size_t randomStart() {
  // One engine per thread, seeded on that thread's first call, so no lock is needed.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, kCombinations - 1)(generator);
}

}  // namespace

std::string nameAt(std::size_t index) {
  // Colours change fastest: index 16 gives animal 1 and colour 1, "hibou-vert".
  std::string name(kAnimals[index / kColors.size()]);
  name += '-';
  name += kColors[index % kColors.size()];
  return name;
}

std::string firstFreeFrom(const std::set<std::string>& taken, std::size_t start) {
  for (std::size_t step = 0; step < kCombinations; ++step) {
    // The modulo makes the walk meet each combination once: from 224, step 1 gives index 0.
    std::string candidate = nameAt((start + step) % kCombinations);
    if (!taken.contains(candidate)) return candidate;
  }
  return fallbackName();
}

std::string generate(const std::set<std::string>& taken) { return firstFreeFrom(taken, randomStart()); }

std::string fallbackName() {
  // The first eight characters of a UUID's text come before its first hyphen.
  std::string digits = UUID::random().text().substr(0, 8);
  for (char& digit : digits) digit = static_cast<char>(std::tolower(static_cast<unsigned char>(digit)));
  return "session-" + digits;
}

}  // namespace zx4::SessionNames
