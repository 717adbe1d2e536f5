#pragma once
// The route families' own refusal body, {"error":"<message>"} with no space
// after the colon (the generic error object, with its space, is
// JSONSerializer::serializeError).

#include <string_view>

#include "server/http_message.hpp"

namespace zx4 {

HttpResponse compactError(HttpStatus status, std::string_view message);

}  // namespace zx4
