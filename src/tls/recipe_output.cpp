/*
 * Cuts private key blocks out of recipe text line by line, then condenses what remains into a
 * digest; filtering comes before picking the last five lines, so key lines can't be among them.
 */
#include "tls/recipe_output.hpp"

#include <vector>

namespace zx4 {
namespace {

// The views point into `text`, which must outlive them. A final newline adds no empty last line.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool marksKey(std::string_view line, std::string_view boundary) {
  const auto start = line.find(boundary);
  return start != std::string_view::npos && line.find("PRIVATE KEY-----", start) != std::string_view::npos;
}

}  // namespace

std::string withoutKeyMaterial(std::string_view output) {
  std::string kept;
  bool insideKey = false;
  for (const auto line : linesOf(output)) {
    if (!insideKey && marksKey(line, "-----BEGIN")) {
      insideKey = true;
      kept += "[private key withheld]\n";
    }
    if (insideKey) {
      // The BEGIN line reaches this test too, so a block that closes on its own line withholds
      // nothing after it.
      if (marksKey(line, "-----END")) insideKey = false;
      continue;
    }
    kept.append(line).push_back('\n');
  }
  return kept;
}

std::string recipeOutputDigest(std::string_view output) {
  const auto safe = withoutKeyMaterial(output);
  std::vector<std::string_view> lines;
  for (const auto line : linesOf(safe)) {
    if (!line.empty()) lines.push_back(line);
  }
  // The size is unsigned, so it is compared before subtracting: 8 lines start at index 3, 4 lines
  // at 0.
  const std::size_t first = lines.size() > 5 ? lines.size() - 5 : 0;
  std::string digest;
  for (std::size_t index = first; index < lines.size(); ++index) {
    if (!digest.empty()) digest += " | ";
    digest += lines[index];
  }
  return digest;
}

}  // namespace zx4
