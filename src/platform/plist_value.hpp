#pragma once
// Property-list values: the dictionaries that describe an aggregate device
// when it is created and that its composition reports back.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zx4::platform {

struct PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDictionary = std::map<std::string, PlistValue>;

struct PlistValue {
  std::variant<bool, std::int64_t, double, std::string, PlistArray, PlistDictionary> value;

  PlistValue() : value(false) {}
  PlistValue(bool flag) : value(flag) {}
  PlistValue(std::int64_t number) : value(number) {}
  PlistValue(int number) : value(static_cast<std::int64_t>(number)) {}
  PlistValue(std::uint32_t number) : value(static_cast<std::int64_t>(number)) {}
  PlistValue(double number) : value(number) {}
  PlistValue(std::string text) : value(std::move(text)) {}
  PlistValue(const char* text) : value(std::string(text)) {}
  PlistValue(PlistArray array) : value(std::move(array)) {}
  PlistValue(PlistDictionary dictionary) : value(std::move(dictionary)) {}

  const std::string* text() const { return std::get_if<std::string>(&value); }
  const PlistArray* array() const { return std::get_if<PlistArray>(&value); }
  const PlistDictionary* dictionary() const { return std::get_if<PlistDictionary>(&value); }
  const bool* flag() const { return std::get_if<bool>(&value); }
  // The value as an unsigned 32-bit number: an integer, or an integral
  // floating-point number, within 0..4294967295.
  std::optional<std::uint32_t> unsigned32() const;

  friend bool operator==(const PlistValue&, const PlistValue&) = default;
};

// The entry `key` of `dictionary`, or null.
const PlistValue* plistEntry(const PlistDictionary& dictionary, const std::string& key);

}  // namespace zx4::platform
