/*
 * Turns a text check into a refusal: requirePrintable returns quietly for text without control
 * characters, empty text included, and otherwise throws an error whose sentence begins with the
 * field's name.
 */
#include "common/text/control_character_error.hpp"

#include <string>

#include "common/text/unicode_text.hpp"

namespace zx4 {

ControlCharacterError::ControlCharacterError(std::string_view field)
    : TypedError(ControlCharacterErrorCase::controlCharacter,
                 std::string(field) +
                     " may not contain control characters (line breaks, tabs, escapes); nothing was changed") {}

void requirePrintable(std::string_view text, std::string_view field) {
  if (UnicodeText::hasControlCharacter(text)) throw ControlCharacterError(field);
}

}  // namespace zx4
