#pragma once
// The two error forms of the answers, each spelled in one place: the generic
// error object, and the simple result of the routes that answer with a
// success flag and an error code. They live below the server so that writers
// built without it (the API's serializers) use the same spelling.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace zx4::JSONSerializer {

// {"error": "<message>"} with one space after the colon.
std::string serializeError(const std::exception& error);
std::string serializeErrorMessage(std::string_view message);

// {"success":true} or {"success":false,"error":"<code>"}.
std::string serializeSimpleResult(bool success, std::optional<std::string_view> error = {});

}  // namespace zx4::JSONSerializer
