#include "common/json/json_fields.hpp"

#include "common/json/json_text.hpp"

namespace zx4::json {
namespace {

struct ValueAppender {
  std::string& out;

  void operator()(std::int64_t number) const { appendInteger(out, number); }
  void operator()(std::uint64_t number) const { appendUnsigned(out, number); }
  void operator()(bool flag) const { out += flag ? "true" : "false"; }
  void operator()(float number) const { appendNumber(out, number); }
  void operator()(double number) const { appendNumber(out, number); }
  void operator()(const std::string& text) const {
    out += '"';
    appendEscaped(out, text);
    out += '"';
  }
  void operator()(Null) const { out += "null"; }
};

}  // namespace

void FieldValue::appendTo(std::string& out) const { std::visit(ValueAppender{out}, value_); }

void appendFields(std::string& out, const Fields& fields, MemberSpacing spacing) {
  const std::string_view opening = spacing == MemberSpacing::spaced ? ", \"" : ",\"";
  const std::string_view closing = spacing == MemberSpacing::spaced ? "\": " : "\":";
  for (const auto& [key, value] : fields) {
    out += opening;
    out += key;
    out += closing;
    value.appendTo(out);
  }
}

}  // namespace zx4::json
