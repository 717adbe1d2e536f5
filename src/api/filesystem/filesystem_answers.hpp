#pragma once
// The answers of the filesystem routes: compact JSON with a fixed key order.
// Texts from the file system are escaped by the one JSON writer, so a name
// with control characters or bytes that are not UTF-8 still gives valid
// JSON (those bytes become U+FFFD).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "api/filesystem/directory_entry.hpp"
#include "server/http_message.hpp"

namespace zx4::FilesystemRoutes {

// The browse answer: the folder, its parent (none for "/"), whether the
// process may write into it, and its sorted entries.
struct BrowseResponse {
  std::string path;
  std::optional<std::string> parent;
  std::vector<DirectoryEntry> entries;
  bool canWrite = false;
};

struct Validation {
  bool exists = false;
  bool isDirectory = false;
  bool isWritable = false;
  std::uint64_t freeSpaceBytes = 0;
  std::string path;
};

HTTPResponse browseAnswer(const BrowseResponse& response);
HTTPResponse volumesAnswer(const std::vector<DirectoryEntry>& entries);
HTTPResponse validationAnswer(const Validation& validation);
// 201 {"status":"created","path":...}
HTTPResponse createdAnswer(std::string_view path);

// 403 {"error":"Path not allowed","allowedRoots":"<root>, <root>, ..."}
HTTPResponse pathNotAllowed();
// 400 {"error":"Missing 'path' parameter"}
HTTPResponse missingPath();
// 400 {"error":"Path must not contain control characters"}
HTTPResponse controlCharacters();
// {"error":<error>,"path":<path>}
HTTPResponse pathError(HTTPStatus status, std::string_view error, std::string_view path);
// 500 {"error":<error>,"details":<details>}
HTTPResponse failure(std::string_view error, std::string_view details);

}  // namespace zx4::FilesystemRoutes
