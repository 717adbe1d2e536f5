/*
 * Builds a tree of JSON values and prints it as text. Containers start from object() or array()
 * and grow through set() and push(), which return the node itself for chaining and throw on the
 * wrong kind. pretty() starts write() at depth 0; it recurses through the items and hands the
 * other kinds to writeScalar(). The text is returned only once complete, so a non-finite number
 * gives an exception and no partial text.
 */
#include "settings/json_node.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "common/json/json_text.hpp"

namespace zx4 {
namespace {

void indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  json::appendEscaped(out, text);
  out += '"';
}

}  // namespace

JSONNode JSONNode::object() {
  JSONNode node;
  node.kind_ = Kind::object;
  return node;
}

JSONNode JSONNode::array() {
  JSONNode node;
  node.kind_ = Kind::array;
  return node;
}

JSONNode& JSONNode::set(std::string key, JSONNode value) {
  if (kind_ != Kind::object) throw std::logic_error("JSONNode::set on a value that is not an object");
  // keys_[i] names items_[i], so the two vectors must grow together. A known key keeps its slot
  // and only its value is replaced.
  const auto found = std::find(keys_.begin(), keys_.end(), key);
  if (found != keys_.end()) {
    items_[static_cast<std::size_t>(found - keys_.begin())] = std::move(value);
    return *this;
  }
  keys_.push_back(std::move(key));
  items_.push_back(std::move(value));
  return *this;
}

JSONNode& JSONNode::push(JSONNode value) {
  if (kind_ != Kind::array) throw std::logic_error("JSONNode::push on a value that is not an array");
  items_.push_back(std::move(value));
  return *this;
}

std::string JSONNode::pretty() const {
  std::string out;
  write(out, 0);
  out += '\n';
  return out;
}

void JSONNode::write(std::string& out, int depth) const {
  if (kind_ != Kind::array && kind_ != Kind::object) {
    writeScalar(out);
    return;
  }
  const bool isObject = kind_ == Kind::object;
  if (items_.empty()) {
    out += isObject ? "{}" : "[]";
    return;
  }
  // Positions are sorted instead of members, which leaves the const tree as built. Keys added as
  // "b", "a" give the order 1, 0; an array keeps 0, 1.
  std::vector<std::size_t> order(items_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (isObject) {
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys_[a] < keys_[b]; });
  }
  out += isObject ? "{\n" : "[\n";
  for (std::size_t i = 0; i < order.size(); ++i) {
    indent(out, depth + 1);
    if (isObject) {
      appendQuoted(out, keys_[order[i]]);
      out += ": ";
    }
    // The child starts on the current line, after any key; the depth passed serves its own inner
    // lines and closing bracket.
    items_[order[i]].write(out, depth + 1);
    if (i + 1 < order.size()) out += ',';
    out += '\n';
  }
  indent(out, depth);
  out += isObject ? '}' : ']';
}

void JSONNode::writeScalar(std::string& out) const {
  switch (kind_) {
    case Kind::null: out += "null"; return;
    case Kind::boolean: out += boolean_ ? "true" : "false"; return;
    case Kind::integer: json::appendInteger(out, integer_); return;
    case Kind::unsignedInteger: json::appendUnsigned(out, unsigned_); return;
    case Kind::doubleNumber:
      // JSON has no form for NaN or infinity.
      if (!std::isfinite(double_)) throw JSONEncodeError("Unable to encode a non-finite number: " + std::to_string(double_));
      json::appendNumber(out, double_);
      return;
    case Kind::floatNumber:
      if (!std::isfinite(float_)) throw JSONEncodeError("Unable to encode a non-finite number: " + std::to_string(float_));
      // Passed on as a float: widened to double, 0.1f would need the digits 0.10000000149011612.
      json::appendNumber(out, float_);
      return;
    case Kind::string: appendQuoted(out, text_); return;
    case Kind::array:
    case Kind::object: return;
  }
}

}  // namespace zx4
