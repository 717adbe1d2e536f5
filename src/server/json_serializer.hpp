#pragma once
// The generic JSON answers shared by many routes (the error forms come from
// common/json/error_objects.hpp). Every subsystem adds its own writers to the
// JSONSerializer namespace in its own folder.

#include <string>
#include <string_view>

#include "common/json/error_objects.hpp"
#include "common/json/json_fields.hpp"

namespace zx4::JSONSerializer {

// Extra members of a status object, written in the order given.
using StatusFields = json::Fields;

// {"status": "<word>", "key": value, ...} with one space after each colon and
// comma. The keys are fixed texts and are written as given.
std::string serializeStatus(std::string_view status, const StatusFields& additionalFields = {});

}  // namespace zx4::JSONSerializer
