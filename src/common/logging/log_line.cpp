/*
 * Builds the single line of text that a record becomes, in one layout for the debug file and
 * another for standard error. Both pass the label, source, message and metadata through the same
 * escaping, so the only raw newline is the one that ends the line.
 */
#include "common/logging/log_line.hpp"

#include <algorithm>
#include <ctime>

#include "common/json/json_helpers.hpp"

namespace zx4 {

void appendLogSafe(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole. The comparison needs the
    // unsigned value, since a signed char would make those bytes negative and send them to the
    // escapes.
    if (c >= 0x20 && c != 0x7F) {
      out += ch;
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\x";
        // High four bits first, then the low four: 0x1B becomes \x1b.
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
}

std::string debugFileLine(SystemTime time, LogLevel level, std::string_view source,
                          std::string_view message, const LogMetadata& metadata) {
  std::string line;
  line.reserve(64 + message.size());
  line += '[';
  line += JSONHelpers::iso8601(time);
  line += "] [";
  line += logLevelText(level);
  line += "] [";
  appendLogSafe(line, source);
  line += "] ";
  appendLogSafe(line, message);
  // Written even without metadata, so such a line ends in a space before its newline.
  line += ' ';
  bool first = true;
  for (const auto& field : metadata) {
    if (!first) line += ' ';
    first = false;
    appendLogSafe(line, field.key);
    line += '=';
    appendLogSafe(line, field.value);
  }
  line += '\n';
  return line;
}

std::string standardErrorLine(SystemTime time, LogLevel level, std::string_view label,
                              std::string_view source, std::string_view message,
                              const LogMetadata& metadata) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);

  std::vector<const LogField*> sorted;
  sorted.reserve(metadata.size());
  for (const auto& field : metadata) sorted.push_back(&field);
  // Sorting pointers leaves the caller's metadata in its own order without copying strings; being
  // stable, the sort keeps repeated keys in the order they were given.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const LogField* a, const LogField* b) { return a->key < b->key; });

  std::string line = stamp;
  line += ' ';
  line += logLevelText(level);
  line += ' ';
  appendLogSafe(line, label);
  line += " :";
  for (const auto* field : sorted) {
    line += ' ';
    appendLogSafe(line, field->key);
    line += '=';
    appendLogSafe(line, field->value);
  }
  line += " [";
  appendLogSafe(line, source);
  line += "] ";
  appendLogSafe(line, message);
  line += '\n';
  return line;
}

}  // namespace zx4
