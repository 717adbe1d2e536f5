#pragma once
// The one builder of the system's hand-written JSON text: answers, live
// messages, log and audit lines. Keys are written as given (they are literals
// in the writers) unless a caller asks for an escaped key; string values are
// escaped. Each container is compact unless its begin call names another
// layout, so a compact array can hold indented objects and an indented object
// compact arrays.
//
// The text is written through a cursor into room made ahead (the string is
// grown, then trimmed to what was written when the writer is read or ends),
// so the levels message, thousands of members long and written at every
// meter tick, pays one comparison per piece and no string bookkeeping.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json/json_fields.hpp"
#include "common/json/json_text.hpp"

namespace zx4::json {

// How a container is punctuated:
// compact   {"a":1,"b":[1,2]}
// spaced    {"a": 1, "b": 2}
// indented  each member on its own line, four blanks deeper per enclosing
//           indented container, `"key": value`, the closing bracket on a
//           line of its own at the enclosing indentation.
enum class Layout : unsigned char { compact, spaced, indented };

class JSONWriter {
 public:
  // Writes into a text of its own, read with text() or take().
  explicit JSONWriter(Solidus solidus = Solidus::plain);
  // Appends to `out` (a reused or reserved buffer); `out` holds exactly what
  // was written once the writer ends or finish() is called.
  explicit JSONWriter(std::string& out, Solidus solidus = Solidus::plain);
  ~JSONWriter() { finish(); }
  JSONWriter(const JSONWriter&) = delete;
  JSONWriter& operator=(const JSONWriter&) = delete;

  JSONWriter& beginObject(Layout layout = Layout::compact) { return begin('{', layout); }
  JSONWriter& endObject() { return end('}'); }
  JSONWriter& beginArray(Layout layout = Layout::compact) { return begin('[', layout); }
  JSONWriter& endArray() { return end(']'); }
  // Goes on with an object whose opening brace and first members are
  // already in the text (a prefix written elsewhere).
  JSONWriter& continueObject(Layout layout);

  // Writes `"name":` for the next member of the current object. A literal
  // name is copied with its length known when compiling.
  template <std::size_t N>
  JSONWriter& key(const char (&name)[N]) {
    writeKey(name, N - 1);
    return *this;
  }
  JSONWriter& key(std::string_view name) {
    writeKey(name.data(), name.size());
    return *this;
  }
  // A key that comes from outside (log metadata): escaped like a value.
  JSONWriter& escapedKey(std::string_view name);

  JSONWriter& value(std::string_view text);
  JSONWriter& value(const char* text) { return value(std::string_view(text)); }
  JSONWriter& value(const std::string& text) { return value(std::string_view(text)); }
  JSONWriter& value(bool flag) {
    separate();
    ensure(5);
    put(flag ? std::string_view("true") : std::string_view("false"));
    return *this;
  }
  JSONWriter& value(double number) { return writeNumberWith(writeNumber, number); }
  JSONWriter& value(float number) { return writeNumberWith(writeNumber, number); }
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  JSONWriter& value(T number) {
    if constexpr (std::is_signed_v<T>) {
      return writeNumberWith(writeInteger, static_cast<std::int64_t>(number));
    } else {
      return writeNumberWith(writeUnsigned, static_cast<std::uint64_t>(number));
    }
  }
  // Absent optionals are written null.
  template <typename T>
  JSONWriter& value(const std::optional<T>& maybe) {
    return maybe ? value(*maybe) : null();
  }
  JSONWriter& value(const FieldValue& field) {
    field.writeTo(*this);
    return *this;
  }
  // Non-finite levels become -100.0.
  JSONWriter& level(float dbfs) { return writeNumberWith(writeLevel, dbfs); }
  JSONWriter& level(double dbfs) { return writeNumberWith(writeLevel, dbfs); }
  // Exactly `decimals` decimals (0 to 20), as printf's %.Nf; null when not
  // finite.
  JSONWriter& fixed(double number, int decimals);
  JSONWriter& fixed(std::optional<double> number, int decimals) {
    return number ? fixed(*number, decimals) : null();
  }
  JSONWriter& null();
  // Inserts text that is already JSON (another writer's output).
  JSONWriter& raw(std::string_view json);

  template <typename Name, typename T>
  JSONWriter& member(const Name& name, const T& v) {
    key(name);
    return value(v);
  }
  // One member per field, in order.
  JSONWriter& fields(const Fields& list);

  // The text so far.
  const std::string& text() {
    finish();
    return out_;
  }
  std::string take();
  // Trims the text to what was written; writing may go on afterwards.
  void finish();

 private:
  // What the next element of a container is: its first, the value of the
  // key just written, or one after others.
  enum class Next : unsigned char { first, afterKey, later };
  struct Frame {
    Layout layout;
    Next next;
  };

  // One number form, written at the cursor.
  template <typename Number>
  JSONWriter& writeNumberWith(char* (*write)(char*, Number), Number number) {
    separate();
    ensure(kNumberRoom);
    cursor_ = write(cursor_, number);
    return *this;
  }

  // The comma, the quoted name and the colon go through a local cursor: a
  // store through the member could alias the member itself, and the
  // compiler would read it back after every character.
  void writeKey(const char* name, std::size_t size) {
    if (top_.layout != Layout::compact) return writeLaidOutKey(name, size);
    const bool later = top_.next == Next::later;
    top_.next = Next::afterKey;
    ensure(size + 4);
    char* cursor = cursor_;
    if (later) *cursor++ = ',';
    *cursor++ = '"';
    std::memcpy(cursor, name, size);
    cursor += size;
    *cursor++ = '"';
    *cursor++ = ':';
    cursor_ = cursor;
  }
  void writeLaidOutKey(const char* name, std::size_t size);

  // Containers open and close inline: the levels message has thousands.
  [[gnu::always_inline]] JSONWriter& begin(char bracket, Layout layout) {
    if (depth_ == kMaxDepth) tooDeep();
    separate();
    ensure(1);
    put(bracket);
    // Built from its parts, not copied whole: a copy would read back the
    // byte separate() has just stored, which stalls the store buffer.
    enclosing_[depth_++] = {top_.layout, Next::later};
    top_ = {layout, Next::first};
    if (layout == Layout::indented) ++indentedDepth_;
    return *this;
  }
  [[gnu::always_inline]] JSONWriter& end(char bracket) {
    if (depth_ == 0) return *this;
    if (top_.layout == Layout::indented) closeIndented();
    top_ = enclosing_[--depth_];
    ensure(1);
    put(bracket);
    return *this;
  }
  void closeIndented();
  [[noreturn]] static void tooDeep();
  void newLine(std::size_t depth);

  // Starts the next element: the separator of the previous one and, in an
  // indented container, its line. Nothing after a key.
  void separate() {
    const Next next = top_.next;
    top_.next = Next::later;
    if (next == Next::afterKey) return;
    if (top_.layout == Layout::compact) {
      if (next == Next::first) return;
      ensure(1);
      put(',');
      return;
    }
    separateLaidOut(top_.layout, next == Next::first);
  }
  void separateLaidOut(Layout layout, bool first);

  void ensure(std::size_t bytes) {
    if (static_cast<std::size_t>(limit_ - cursor_) < bytes) grow(bytes);
  }
  void grow(std::size_t bytes);
  // The room `text` needs escaped.
  std::size_t escapedRoomFor(std::string_view text) const;
  void open();
  void put(char c) { *cursor_++ = c; }
  void put(std::string_view text) {
    std::memcpy(cursor_, text.data(), text.size());
    cursor_ += text.size();
  }

  std::string own_;
  std::string& out_;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  // The writers nest a handful of containers; more than this is a mistake in
  // a writer, refused with an exception.
  static constexpr std::size_t kMaxDepth = 32;
  // The innermost container (outside any, a compact one that takes a single
  // value), and the ones that enclose it.
  Frame top_{Layout::compact, Next::first};
  std::array<Frame, kMaxDepth> enclosing_;
  std::size_t depth_ = 0;
  std::size_t indentedDepth_ = 0;  // open indented containers
  Solidus solidus_;
};

// Texts as one spaced array, each escaped and quoted: ["a", "b"].
std::string textArray(const std::vector<std::string>& texts);

}  // namespace zx4::json
