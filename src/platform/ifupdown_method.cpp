// ifupdown: Debian's own network configuration, and what a stock Debian
// install without a desktop uses ("iface eth0 inet dhcp" in
// /etc/network/interfaces, or in a file it sources).

#include <glob.h>

#include <sstream>
#include <vector>

#include "platform/key_file_text.hpp"
#include "platform/network_method_sources.hpp"

namespace zx4::platform::NetworkConfiguration {
namespace {

namespace fs = std::filesystem;

// Sources nest; a loop of files sourcing each other ends here.
constexpr int kDeepestSource = 8;

std::vector<std::string> wordsOf(const std::string& line) {
  std::istringstream stream(line);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// The file's lines with continuations joined and comments left out.
std::vector<std::vector<std::string>> statementsOf(const std::string& text) {
  std::vector<std::vector<std::string>> statements;
  std::istringstream lines(text);
  std::string pending;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\\') {
      pending += line.substr(0, line.size() - 1) + " ";
      continue;
    }
    pending += line;
    const auto trimmed = KeyFileText::trimmed(pending);
    if (!trimmed.empty() && trimmed.front() != '#') statements.push_back(wordsOf(trimmed));
    pending.clear();
  }
  return statements;
}

// A pattern of a "source" line, under `root`; relative ones are relative to
// the folder of the file that names them.
std::vector<fs::path> sourcedFiles(const fs::path& root, const fs::path& file, const std::string& pattern) {
  const fs::path rooted = fs::path(pattern).is_absolute() ? root / fs::path(pattern).relative_path()
                                                          : file.parent_path() / pattern;
  glob_t found{};
  std::vector<fs::path> files;
  if (::glob(rooted.c_str(), 0, nullptr, &found) == 0) {
    for (std::size_t index = 0; index < found.gl_pathc; ++index) files.emplace_back(found.gl_pathv[index]);
  }
  ::globfree(&found);
  return files;
}

// The files of a "source-directory" folder that ifupdown reads: names of
// letters, digits, "_" and "-" only.
std::vector<fs::path> directoryFiles(const fs::path& root, const fs::path& file, const std::string& folder) {
  const fs::path rooted = fs::path(folder).is_absolute() ? root / fs::path(folder).relative_path()
                                                         : file.parent_path() / folder;
  std::vector<fs::path> files;
  for (auto& path : KeyFileText::filesIn(rooted)) {
    const auto name = path.filename().string();
    const bool plain = name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") ==
                       std::string::npos;
    if (plain) files.push_back(std::move(path));
  }
  return files;
}

// The method word of the first "iface <iface> inet <method>" stanza.
std::optional<std::string> stanzaMethod(const fs::path& root, const fs::path& file, const std::string& iface,
                                        int depth) {
  if (depth > kDeepestSource) return std::nullopt;
  const auto text = KeyFileText::read(file);
  if (!text) return std::nullopt;
  for (const auto& words : statementsOf(*text)) {
    if (words.size() >= 4 && words[0] == "iface" && words[1] == iface && words[2] == "inet") return words[3];
    std::vector<fs::path> included;
    if (words.size() >= 2 && words[0] == "source") {
      for (std::size_t index = 1; index < words.size(); ++index) {
        for (auto& path : sourcedFiles(root, file, words[index])) included.push_back(std::move(path));
      }
    }
    if (words.size() >= 2 && words[0] == "source-directory") included = directoryFiles(root, file, words[1]);
    for (const auto& path : included) {
      if (auto method = stanzaMethod(root, path, iface, depth + 1)) return method;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ifupdownMethod(const fs::path& root, const std::string& iface) {
  const auto method = stanzaMethod(root, root / "etc/network/interfaces", iface, 0);
  if (!method) return std::nullopt;
  if (*method == "dhcp") return "DHCP";
  if (*method == "static") return "Manual";
  // "manual" brings the link up and leaves its address to something else.
  if (*method == "manual" || *method == "loopback") return std::nullopt;
  return method;
}

}  // namespace zx4::platform::NetworkConfiguration
