#pragma once
// The JSON form of one screen fact, shared by the TLS and network screens:
// {"value":"...","described":"..."}, compact, in that order.

#include <string>

#include "common/json/json_writer.hpp"
#include "tls/screen_fact.hpp"

namespace zx4::JSONSerializer {

// Writes the fact as the next value of `writer`.
void writeScreenFact(json::JSONWriter& writer, const ScreenFact& fact);
std::string serializeScreenFact(const ScreenFact& fact);

}  // namespace zx4::JSONSerializer
