/*
 * Reads small key=value files and answers lookups over their text. A caller loads a file with read
 * and passes the text to value or valueInSection, which share one line-by-line scan and differ
 * only in the section filter. Nothing is cached, so each lookup scans from the start; a key that
 * is not found gives nullopt, while one with nothing after its '=' gives an empty string.
 */
#include "platform/key_file_text.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace zx4::platform::KeyFileText {

namespace fs = std::filesystem;

std::optional<std::string> read(const fs::path& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::stringstream content;
  // An empty file sets only `content`'s failbit, so it still gives an empty string, not nullopt.
  content << file.rdbuf();
  return content.str();
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

namespace {

// The section a line opens ("[ipv4]" gives "ipv4"); none for other lines.
std::optional<std::string> sectionOpenedBy(const std::string& line) {
  const auto text = trimmed(line);
  // The size test comes first: a blank line trims to an empty string, on which front() and back()
  // are undefined.
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  return trimmed(std::string_view(text).substr(1, text.size() - 2));
}

std::optional<std::string> lookUp(const std::string& text, const std::optional<std::string_view>& section,
                                  std::string_view key) {
  std::istringstream lines(text);
  std::string current;
  for (std::string line; std::getline(lines, line);) {
    if (auto opened = sectionOpenedBy(line)) {
      current = std::move(*opened);
      continue;
    }
    if (section && current != *section) continue;
    // The first '=' splits the line, so "A=b=c" gives key "A" and value "b=c".
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string_view view(line);
    if (trimmed(view.substr(0, equals)) == key) return trimmed(view.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> value(const std::string& text, std::string_view key) {
  return lookUp(text, std::nullopt, key);
}

std::optional<std::string> valueInSection(const std::string& text, std::string_view section, std::string_view key) {
  return lookUp(text, section, key);
}

std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  // Stepped with an error code: a folder that turns unreadable midway ends
  // the list instead of throwing.
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    std::error_code typeError;
    if (entry->is_regular_file(typeError)) files.push_back(entry->path());
  }
  // Directory iteration has no specified order.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace zx4::platform::KeyFileText
