#include "server/json_serializer.hpp"

namespace zx4::JSONSerializer {

std::string serializeStatus(std::string_view status, const StatusFields& additionalFields) {
  std::string out = "{\"status\": \"";
  out += status;
  out += '"';
  json::appendFields(out, additionalFields, json::MemberSpacing::spaced);
  out += '}';
  return out;
}

}  // namespace zx4::JSONSerializer
