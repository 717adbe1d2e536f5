/*
 * Builds the JSON answers of the filesystem routes, from the results of a browse, a volume list or
 * a check to the refusals. Each builder fills a writer of its own and hands the finished text to
 * HTTPResponse::json with a status, so no state passes between answers. The order of the writer
 * calls is the order of the keys. Answers made of two text members share one helper, and the two
 * lists share the array code.
 */
#include "api/filesystem/filesystem_answers.hpp"

#include "common/json/json_writer.hpp"
#include "server/path_validator.hpp"

namespace zx4::FilesystemRoutes {
namespace {

void writeEntry(json::JSONWriter& writer, const DirectoryEntry& entry) {
  writer.beginObject()
      .member("name", entry.name)
      .member("path", entry.path)
      .member("isDirectory", entry.isDirectory)
      .member("isReadable", entry.isReadable)
      .member("isWritable", entry.isWritable)
      .member("size", entry.size)
      .member("modifiedAt", entry.modifiedAt)
      .endObject();
}

// Writes one complete array and nothing around it, so it serves both as the value of an open key
// and as a whole document. An empty list gives an empty array.
void writeEntries(json::JSONWriter& writer, const std::vector<DirectoryEntry>& entries) {
  writer.beginArray();
  for (const auto& entry : entries) writeEntry(writer, entry);
  writer.endArray();
}

// The views only need to last for this call, since the text is built before it returns;
// pathNotAllowed relies on that when it passes a local string.
HTTPResponse twoKeys(HTTPStatus status, std::string_view first, std::string_view firstValue,
                     std::string_view second, std::string_view secondValue) {
  json::JSONWriter writer;
  writer.beginObject().member(first, firstValue).member(second, secondValue).endObject();
  return HTTPResponse::json(status, writer.take());
}

}  // namespace

HTTPResponse browseAnswer(const BrowseResponse& response) {
  json::JSONWriter writer;
  // The chain ends with an open key, so the array from writeEntries has to follow directly as its
  // value, before endObject.
  writer.beginObject()
      .member("path", response.path)
      .member("parent", response.parent)
      .member("canWrite", response.canWrite)
      .key("entries");
  writeEntries(writer, response.entries);
  writer.endObject();
  return HTTPResponse::json(HTTPStatuses::ok, writer.take());
}

HTTPResponse volumesAnswer(const std::vector<DirectoryEntry>& entries) {
  json::JSONWriter writer;
  writeEntries(writer, entries);
  return HTTPResponse::json(HTTPStatuses::ok, writer.take());
}

// A folder that fails the check is still answered 200, with `valid` false; all three flags must
// hold for it to be true. The gigabytes are decimal: 2500000000 bytes divided by 1e9 gives 2.5.
HTTPResponse validationAnswer(const Validation& validation) {
  json::JSONWriter writer;
  writer.beginObject()
      .member("valid", validation.exists && validation.isDirectory && validation.isWritable)
      .member("exists", validation.exists)
      .member("isDirectory", validation.isDirectory)
      .member("isWritable", validation.isWritable)
      .member("freeSpaceBytes", validation.freeSpaceBytes)
      .key("freeSpaceGB")
      .fixed(static_cast<double>(validation.freeSpaceBytes) / 1e9, 1)
      .member("path", validation.path)
      .endObject();
  return HTTPResponse::json(HTTPStatuses::ok, writer.take());
}

HTTPResponse createdAnswer(std::string_view path) {
  return twoKeys(httpStatus(201), "status", "created", "path", path);
}

HTTPResponse pathNotAllowed() {
  std::string roots;
  for (const auto& root : PathValidator::allowedRoots()) {
    // The separator goes in front of a root once the text holds something, so roots "/a" and "/b"
    // give "/a, /b" with nothing trailing.
    if (!roots.empty()) roots += ", ";
    roots += root.string();
  }
  return twoKeys(HTTPStatuses::forbidden, "error", "Path not allowed", "allowedRoots", roots);
}

HTTPResponse missingPath() {
  json::JSONWriter writer;
  writer.beginObject().member("error", "Missing 'path' parameter").endObject();
  return HTTPResponse::json(HTTPStatuses::badRequest, writer.take());
}

HTTPResponse controlCharacters() {
  json::JSONWriter writer;
  writer.beginObject().member("error", "Path must not contain control characters").endObject();
  return HTTPResponse::json(HTTPStatuses::badRequest, writer.take());
}

HTTPResponse pathError(HTTPStatus status, std::string_view error, std::string_view path) {
  return twoKeys(status, "error", error, "path", path);
}

HTTPResponse failure(std::string_view error, std::string_view details) {
  return twoKeys(HTTPStatuses::internalServerError, "error", error, "details", details);
}

}  // namespace zx4::FilesystemRoutes
