/*
 * Writes caller-built fields through a JSONWriter, with std::visit choosing the writer call for
 * the type each value holds.
 */
#include "common/json/json_fields.hpp"

#include "common/json/json_writer.hpp"

namespace zx4::json {
namespace {

struct ValueWriter {
  JSONWriter& writer;

  void operator()(Null) const { writer.null(); }
  template <typename Value>
  void operator()(const Value& value) const {
    writer.value(value);
  }
};

}  // namespace

void FieldValue::writeTo(JSONWriter& writer) const { std::visit(ValueWriter{writer}, value_); }

void appendFields(std::string& out, const Fields& fields, MemberSpacing spacing) {
  // The writer enlarges `out` while working; its destructor trims it to what was written.
  JSONWriter writer(out);
  writer.continueObject(spacing == MemberSpacing::spaced ? Layout::spaced : Layout::compact).fields(fields);
}

}  // namespace zx4::json
