#pragma once
// The Unicode rules that names follow: texts are walked as user-perceived
// characters (grapheme clusters), canonically equivalent texts compare equal,
// and case mapping does not depend on the locale. Invalid UTF-8 is never
// rejected: each stray byte is a character of its own and is kept as it is.

#include <string>
#include <string_view>
#include <vector>

namespace zx4::unicode {

// The grapheme clusters of `text`, in order; views into `text`.
std::vector<std::string_view> characters(std::string_view text);

// The NFC form of `text`; `text` unchanged when it is not valid UTF-8.
std::string canonical(std::string_view text);

// True when the two texts are canonically equivalent.
bool canonicallyEqual(std::string_view a, std::string_view b);

// Every code point mapped to its upper case, whatever the locale.
std::string upperCased(std::string_view text);

// Whether `needle` occurs in `text` as a run of whole characters.
bool containsText(std::string_view text, std::string_view needle);

// `text` with every non-overlapping occurrence of `needle` (as whole
// characters, left to right) replaced by `replacement`.
std::string replacingText(std::string_view text, std::string_view needle,
                          std::string_view replacement);

}  // namespace zx4::unicode
