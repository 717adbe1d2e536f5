#pragma once
// The Unicode rules that names, paths and filter entries follow: texts are
// walked as user-perceived characters (grapheme clusters), canonically
// equivalent texts compare equal, and case mapping does not depend on the
// locale. Invalid UTF-8 is never rejected: each stray byte is a character of
// its own and is kept as it is.

#include <string>
#include <string_view>
#include <vector>

namespace zx4::UnicodeText {

// The grapheme clusters of `text`, in order; views into `text`.
std::vector<std::string_view> characters(std::string_view text);

// Without leading and trailing Unicode white space and line breaks.
std::string trimmed(std::string_view text);

// The canonical composed form (NFC); `text` unchanged when it is not valid
// UTF-8.
std::string composed(std::string_view text);

// Equal under canonical equivalence.
bool canonicallyEqual(std::string_view a, std::string_view b);

// Equal under canonical equivalence and Unicode case folding.
bool equalIgnoringCase(std::string_view a, std::string_view b);

// The composed, case-folded form: a key under which names compare and sort
// with letter case ignored; `text` unchanged when it is not valid UTF-8.
std::string caseFolded(std::string_view text);

// Every code point mapped to its upper case, whatever the locale.
std::string upperCased(std::string_view text);

// Whether the text holds a control character: C0 (below U+0020, line
// breaks and tabs included), DEL, C1 (U+0080 to U+009F), the line and
// paragraph separators (U+2028, U+2029), or a bidirectional mark, embedding,
// override or isolate (U+200E, U+200F, U+061C, U+202A to U+202E, U+2066 to
// U+2069). Names and labels that a request stores, and paths a client sends,
// may hold none: a line break or an escape sequence would forge lines of a
// log or a terminal, and a bidirectional control would reorder how a name,
// and the file names made from it, read.
bool hasControlCharacter(std::string_view text);

// The length in bytes of the control character (as above) that starts at
// byte `index` of `text`, or 0 when none starts there.
std::size_t controlCharacterLength(std::string_view text, std::size_t index);

// Whether `needle` occurs in `text` as a run of whole characters.
bool containsText(std::string_view text, std::string_view needle);

// `text` with every non-overlapping occurrence of `needle` (as whole
// characters, left to right) replaced by `replacement`.
std::string replacingText(std::string_view text, std::string_view needle,
                          std::string_view replacement);

}  // namespace zx4::UnicodeText
