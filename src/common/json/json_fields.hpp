#pragma once
// Caller-built member lists for JSON objects whose keys are not fixed by a
// format (status answers, state changes). A value can only be one of the
// types a writer knows, so a member of any other type fails to compile
// instead of being silently left out of the answer.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zx4::json {

class JSONWriter;

// The value a caller puts in a field list for an absent value: written null.
struct Null {};

// The constructors are implicit so a list reads {{"key", value}, ...}.
class FieldValue {
 public:
  template <std::integral Integer>
    requires(!std::same_as<Integer, bool>)
  FieldValue(Integer number) : value_(widened(number)) {}
  // Exactly bool: a pointer or other type that merely converts to bool is
  // refused.
  template <std::same_as<bool> Flag>
  FieldValue(Flag flag) : value_(std::in_place_type<bool>, flag) {}
  FieldValue(float number) : value_(std::in_place_type<float>, number) {}
  FieldValue(double number) : value_(std::in_place_type<double>, number) {}
  FieldValue(std::string text) : value_(std::in_place_type<std::string>, std::move(text)) {}
  FieldValue(std::string_view text) : value_(std::in_place_type<std::string>, text) {}
  // A null pointer is an absent text: written null.
  FieldValue(const char* text) : value_(text ? Value(std::string(text)) : Value(Null{})) {}
  FieldValue(Null) : value_(Null{}) {}

  // Writes the value: integers in full, float and double in their shortest
  // round-trip form (a non-finite number is null), text escaped and quoted.
  void writeTo(JSONWriter& writer) const;

 private:
  using Value = std::variant<std::int64_t, std::uint64_t, bool, float, double, std::string, Null>;

  template <std::integral Integer>
  static Value widened(Integer number) {
    if constexpr (std::is_signed_v<Integer>) {
      return Value(std::in_place_type<std::int64_t>, number);
    } else {
      return Value(std::in_place_type<std::uint64_t>, number);
    }
  }

  Value value_;
};

using Fields = std::vector<std::pair<std::string, FieldValue>>;

// How a member list is punctuated: `,"key":value` or `, "key": value`.
enum class MemberSpacing { compact, spaced };

// Appends one member per field, in order, each preceded by a comma, so the
// list continues an object the caller has opened. Keys are fixed texts of
// the callers and are written as given. A writer that holds the whole object
// takes the same list with JSONWriter::fields.
void appendFields(std::string& out, const Fields& fields, MemberSpacing spacing);

}  // namespace zx4::json
