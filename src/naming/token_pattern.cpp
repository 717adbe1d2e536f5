/*
 * Cuts a template into literals and token names once, then renders it as often as needed.
 * Rendering collects all token values first, trims a copy of the literals around the empty ones
 * from left to right, and joins the pieces. Trimming must follow collection because whether a
 * separator dangles depends on the values of earlier tokens. Text is handled by character, so cuts
 * never fall inside a multi-byte one.
 */
#include "naming/token_pattern.hpp"

#include "common/text/unicode_text.hpp"

namespace zx4 {
namespace {

using Values = std::vector<std::optional<std::string>>;

bool isSeparator(std::string_view character) {
  return character == "-" || character == "_" || character == "." || character == " ";
}

// `text` without the separators at its end; `text` itself when it does not
// end with one.
std::string droppingTrailingSeparators(const std::string& text) {
  const auto characters = UnicodeText::characters(text);
  std::size_t kept = characters.size();
  while (kept > 0 && isSeparator(characters[kept - 1])) --kept;
  if (kept == characters.size()) return text;
  if (kept == 0) return {};
  const auto& last = characters[kept - 1];
  // The characters are views into `text`, so the end of the last one kept, less the start of
  // `text`, is the length in bytes.
  return text.substr(0, static_cast<std::size_t>(last.data() + last.size() - text.data()));
}

std::string droppingLeadingSeparators(const std::string& text) {
  const auto characters = UnicodeText::characters(text);
  std::size_t dropped = 0;
  while (dropped < characters.size() && isSeparator(characters[dropped])) ++dropped;
  if (dropped == 0) return text;
  if (dropped == characters.size()) return {};
  return text.substr(static_cast<std::size_t>(characters[dropped].data() - text.data()));
}

bool endsWithSeparator(const std::string& text) {
  const auto characters = UnicodeText::characters(text);
  return !characters.empty() && isSeparator(characters.back());
}

// True when every kept literal up to `index` is empty and every earlier token
// rendered empty (a token written back literally counts as rendered).
bool nothingRenderedBefore(std::size_t index, const std::vector<std::string>& kept,
                           const Values& rendered) {
  for (std::size_t i = 0; i <= index; ++i) {
    if (!kept[i].empty()) return false;
  }
  for (std::size_t i = 0; i < index; ++i) {
    if (!rendered[i] || !rendered[i]->empty()) return false;
  }
  return true;
}

}  // namespace

// "{a} - {b}" gives the literals "", " - " and "" and the names "a" and "b". A "{" with no "}"
// after it stays literal text, and "{}" is a token with an empty name.
TokenPattern::TokenPattern(std::string_view text) {
  const auto characters = UnicodeText::characters(text);
  std::string current;
  std::size_t index = 0;
  while (index < characters.size()) {
    if (characters[index] != "{") {
      current.append(characters[index++]);
      continue;
    }
    std::size_t close = index + 1;
    while (close < characters.size() && characters[close] != "}") ++close;
    if (close == characters.size()) {
      current.append(characters[index++]);
      continue;
    }
    std::string name;
    for (std::size_t k = index + 1; k < close; ++k) name.append(characters[k]);
    literals_.push_back(std::move(current));
    names_.push_back(std::move(name));
    current.clear();
    index = close + 1;
  }
  // Added even when empty, so there is always one more literal than names; render() relies on that
  // when it reads the literal after a token.
  literals_.push_back(std::move(current));
}

std::string TokenPattern::render(const Substitution& substitution) const {
  Values rendered;
  rendered.reserve(names_.size());
  for (const auto& name : names_) rendered.push_back(substitution(name));

  auto kept = literals_;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    // An unknown name has no value rather than an empty one; it is written back in braces, so its
    // separators stay.
    if (!rendered[i] || !rendered[i]->empty()) continue;
    // The separator before an empty token goes first, and the one after it only if nothing stands
    // before. With "{a}-{b}-{c}" and values X, empty, Z the result is "X-Z"; with a and b both
    // empty it is "Z".
    if (!kept[i].empty() && endsWithSeparator(kept[i])) {
      kept[i] = droppingTrailingSeparators(kept[i]);
      continue;
    }
    if (nothingRenderedBefore(i, kept, rendered))
      kept[i + 1] = droppingLeadingSeparators(kept[i + 1]);
  }

  std::string result = kept[0];
  for (std::size_t i = 0; i < names_.size(); ++i) {
    result += rendered[i] ? *rendered[i] : "{" + names_[i] + "}";
    result += kept[i + 1];
  }
  return result;
}

}  // namespace zx4
