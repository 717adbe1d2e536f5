#pragma once
// The Unicode rules of names and filter entries: trimming white space,
// canonical equivalence and case-insensitive equality.

#include <string>
#include <string_view>

namespace zx4::UnicodeText {

// Without leading and trailing Unicode white space and line breaks.
std::string trimmed(std::string_view text);
// Canonical composed form (NFC); text that is not valid UTF-8 is returned
// unchanged.
std::string composed(std::string_view text);
// Equal under canonical equivalence.
bool canonicallyEqual(std::string_view a, std::string_view b);
// Equal under canonical equivalence and Unicode case folding.
bool equalIgnoringCase(std::string_view a, std::string_view b);

}  // namespace zx4::UnicodeText
