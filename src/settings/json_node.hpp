#pragma once
// The value tree the settings files are written from. Objects print their keys
// sorted and single-precision numbers keep their own shortest form, so the
// same value always gives the same bytes.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zx4 {

// Raised when a value cannot be written, such as a non-finite number.
class JSONEncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class JSONNode {
 public:
  enum class Kind { null, boolean, integer, unsignedInteger, doubleNumber, floatNumber, string, array, object };

  JSONNode() = default;  // null
  JSONNode(bool flag) : kind_(Kind::boolean), boolean_(flag) {}
  JSONNode(double number) : kind_(Kind::doubleNumber), double_(number) {}
  JSONNode(float number) : kind_(Kind::floatNumber), float_(number) {}
  JSONNode(std::string text) : kind_(Kind::string), text_(std::move(text)) {}
  JSONNode(std::string_view text) : JSONNode(std::string(text)) {}
  JSONNode(const char* text) : JSONNode(std::string(text)) {}
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  JSONNode(T number) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::integer;
      integer_ = number;
    } else {
      kind_ = Kind::unsignedInteger;
      unsigned_ = number;
    }
  }

  static JSONNode object();
  static JSONNode array();

  // Sets a member of an object, replacing one of the same key.
  JSONNode& set(std::string key, JSONNode value);
  // Appends an element to an array.
  JSONNode& push(JSONNode value);

  Kind kind() const { return kind_; }

  // Pretty-printed text: two-space indentation, `"key": value`, keys sorted
  // by their bytes, empty containers as [] and {}, a final line feed.
  // Throws JSONEncodeError for a non-finite number anywhere in the tree.
  std::string pretty() const;

 private:
  void write(std::string& out, int depth) const;
  void writeScalar(std::string& out) const;

  Kind kind_ = Kind::null;
  bool boolean_ = false;
  std::int64_t integer_ = 0;
  std::uint64_t unsigned_ = 0;
  double double_ = 0.0;
  float float_ = 0.0f;
  std::string text_;
  std::vector<std::string> keys_;  // objects only, parallel to items_
  std::vector<JSONNode> items_;
};

}  // namespace zx4
