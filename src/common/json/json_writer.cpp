#include "common/json/json_writer.hpp"

#include <algorithm>
#include <stdexcept>

namespace zx4::json {
namespace {

constexpr std::size_t kIndentWidth = 4;
// Room made when a writer opens, so a small answer grows once at most.
constexpr std::size_t kInitialRoom = 64;
// A text this long is measured before it is escaped, rather than given six
// times its length: the room is doubled as it grows, and every byte of it
// is written once made, so a list of long names would take three times its
// size.
constexpr std::size_t kMeasuredFrom = 4096;
// Room past what was written that a taken text gives back: a large answer
// may be held for as long as its client takes to read it.
constexpr std::size_t kKeptSlack = 64 * 1024;

}  // namespace

JSONWriter::JSONWriter(Solidus solidus) : out_(own_), solidus_(solidus) { open(); }

JSONWriter::JSONWriter(std::string& out, Solidus solidus) : out_(out), solidus_(solidus) { open(); }

void JSONWriter::open() {
  const std::size_t used = out_.size();
  out_.resize(std::max(out_.capacity(), used + kInitialRoom));
  cursor_ = out_.data() + used;
  limit_ = out_.data() + out_.size();
}

void JSONWriter::grow(std::size_t bytes) {
  const std::size_t used = static_cast<std::size_t>(cursor_ - out_.data());
  out_.resize(std::max(out_.size() * 2, used + bytes));
  cursor_ = out_.data() + used;
  limit_ = out_.data() + out_.size();
}

void JSONWriter::finish() {
  out_.resize(static_cast<std::size_t>(cursor_ - out_.data()));
  cursor_ = limit_ = out_.data() + out_.size();
}

std::string JSONWriter::take() {
  finish();
  std::string text = std::move(out_);
  out_.clear();
  cursor_ = limit_ = out_.data();
  if (text.capacity() - text.size() > kKeptSlack) text.shrink_to_fit();
  return text;
}

std::size_t JSONWriter::escapedRoomFor(std::string_view text) const {
  return text.size() < kMeasuredFrom ? escapedRoom(text.size()) : escapedLength(text, solidus_);
}

void JSONWriter::newLine(std::size_t depth) {
  ensure(1 + depth * kIndentWidth);
  put('\n');
  cursor_ = std::fill_n(cursor_, depth * kIndentWidth, ' ');
}

void JSONWriter::separateLaidOut(Layout layout, bool first) {
  if (layout == Layout::spaced) {
    if (first) return;
    ensure(2);
    put(", ");
    return;
  }
  if (!first) {
    ensure(1);
    put(',');
  }
  newLine(indentedDepth_);
}

void JSONWriter::closeIndented() {
  --indentedDepth_;
  if (top_.next != Next::first) newLine(indentedDepth_);
}

void JSONWriter::tooDeep() { throw std::length_error("JSON nested deeper than the writer allows"); }

JSONWriter& JSONWriter::continueObject(Layout layout) {
  if (depth_ == kMaxDepth) tooDeep();
  enclosing_[depth_++] = top_;
  top_ = {layout, Next::later};
  if (layout == Layout::indented) ++indentedDepth_;
  return *this;
}

void JSONWriter::writeLaidOutKey(const char* name, std::size_t size) {
  separate();
  ensure(size + 4);
  put('"');
  put(std::string_view(name, size));
  put("\": ");
  top_.next = Next::afterKey;
}

JSONWriter& JSONWriter::escapedKey(std::string_view name) {
  separate();
  ensure(escapedRoomFor(name) + 4);
  put('"');
  cursor_ = writeEscaped(cursor_, name, solidus_);
  put('"');
  put(':');
  if (top_.layout != Layout::compact) put(' ');
  top_.next = Next::afterKey;
  return *this;
}

JSONWriter& JSONWriter::value(std::string_view text) {
  separate();
  ensure(escapedRoomFor(text) + 2);
  put('"');
  cursor_ = writeEscaped(cursor_, text, solidus_);
  put('"');
  return *this;
}

JSONWriter& JSONWriter::fixed(double number, int decimals) {
  separate();
  ensure(kFixedRoom);
  cursor_ = writeFixed(cursor_, number, decimals);
  return *this;
}

JSONWriter& JSONWriter::null() {
  separate();
  ensure(4);
  put("null");
  return *this;
}

JSONWriter& JSONWriter::raw(std::string_view json) {
  separate();
  ensure(json.size());
  put(json);
  return *this;
}

JSONWriter& JSONWriter::fields(const Fields& list) {
  for (const auto& [name, field] : list) member(name, field);
  return *this;
}

std::string textArray(const std::vector<std::string>& texts) {
  JSONWriter writer;
  writer.beginArray(Layout::spaced);
  for (const auto& text : texts) writer.value(text);
  writer.endArray();
  return writer.take();
}

}  // namespace zx4::json
