#pragma once
// Reading the small "key=value" files that network managers keep: the INI
// style files of NetworkManager and systemd-networkd and their state files.
// Only what the network method reader needs: whole-file reads, trimmed
// values, and values looked up within one section.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zx4::platform::KeyFileText {

// The file's content; none when it cannot be read.
std::optional<std::string> read(const std::filesystem::path& path);

std::string trimmed(std::string_view text);

// The value of the first "key=value" line whose key is `key`, in any section.
std::optional<std::string> value(const std::string& text, std::string_view key);

// The value of `key` within the section "[section]" only, so that a key of
// the same name in a later section is never taken for it.
std::optional<std::string> valueInSection(const std::string& text, std::string_view section, std::string_view key);

// The regular files of `folder`, in name order (none when it cannot be read).
std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder);

}  // namespace zx4::platform::KeyFileText
