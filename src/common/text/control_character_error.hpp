#pragma once
// The refusal of a name or label from a request that holds a control
// character (UnicodeText::hasControlCharacter): a line break would forge a
// log line and an escape sequence would drive the terminal that shows it.
// Nothing is stored when it is thrown. Names already stored in a settings
// file are kept as they are; only requests are held to this rule.

#include <string_view>

#include "common/typed_error.hpp"

namespace zx4 {

enum class ControlCharacterErrorCase { controlCharacter };

class ControlCharacterError : public TypedError<ControlCharacterErrorCase> {
 public:
  // `field` names the value as the request gave it ("name", "customName").
  explicit ControlCharacterError(std::string_view field);

  HTTPStatus httpStatus() const noexcept override { return HTTPStatuses::badRequest; }
};

// Throws ControlCharacterError naming `field` when `text` holds a control
// character.
void requirePrintable(std::string_view text, std::string_view field);

}  // namespace zx4
