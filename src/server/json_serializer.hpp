#pragma once
// The generic JSON answers shared by many routes. Every subsystem adds its own
// writers to the JSONSerializer namespace in its own folder.

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json/json_fields.hpp"

namespace zx4::JSONSerializer {

// {"error": "<message>"} with one space after the colon.
std::string serializeError(const std::exception& error);
std::string serializeErrorMessage(std::string_view message);

// Extra members of a status object, written in the order given.
using StatusFields = json::Fields;

// {"status": "<word>", "key": value, ...} with one space after each colon and
// comma. The word and the keys are fixed texts and are not escaped.
std::string serializeStatus(std::string_view status, const StatusFields& additionalFields = {});

// {"success":true} or {"success":false,"error":"<code>"}.
std::string serializeSimpleResult(bool success, std::optional<std::string_view> error = {});

}  // namespace zx4::JSONSerializer
