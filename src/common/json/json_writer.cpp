#include "common/json/json_writer.hpp"

#include "common/json/json_text.hpp"

namespace zx4::json {

void JsonWriter::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
}

JsonWriter& JsonWriter::beginObject() {
  separate();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  out_ += '}';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  separate();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  out_ += '"';
  out_ += name;
  out_ += "\":";
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  separate();
  out_ += '"';
  appendEscaped(out_, text);
  out_ += '"';
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
  separate();
  out_ += flag ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::value(double number) {
  separate();
  appendNumber(out_, number);
  return *this;
}

JsonWriter& JsonWriter::value(float number) {
  separate();
  appendNumber(out_, number);
  return *this;
}

JsonWriter& JsonWriter::level(float dbfs) {
  separate();
  appendLevel(out_, dbfs);
  return *this;
}

JsonWriter& JsonWriter::level(double dbfs) {
  separate();
  appendLevel(out_, dbfs);
  return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t number) {
  separate();
  appendInteger(out_, number);
  return *this;
}

JsonWriter& JsonWriter::unsignedInteger(std::uint64_t number) {
  separate();
  appendUnsigned(out_, number);
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  separate();
  out_ += json;
  return *this;
}

}  // namespace zx4::json
