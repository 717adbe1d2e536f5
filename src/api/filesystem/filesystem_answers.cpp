#include "api/filesystem/filesystem_answers.hpp"

#include "common/json/json_writer.hpp"
#include "server/path_validator.hpp"

namespace zx4::FilesystemRoutes {
namespace {

void writeEntry(json::JsonWriter& writer, const DirectoryEntry& entry) {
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

void writeEntries(json::JsonWriter& writer, const std::vector<DirectoryEntry>& entries) {
  writer.beginArray();
  for (const auto& entry : entries) writeEntry(writer, entry);
  writer.endArray();
}

HttpResponse twoKeys(HttpStatus status, std::string_view first, std::string_view firstValue,
                     std::string_view second, std::string_view secondValue) {
  json::JsonWriter writer;
  writer.beginObject().member(first, firstValue).member(second, secondValue).endObject();
  return HttpResponse::json(status, writer.take());
}

}  // namespace

HttpResponse browseAnswer(const BrowseResponse& response) {
  json::JsonWriter writer;
  writer.beginObject()
      .member("path", response.path)
      .member("parent", response.parent)
      .member("canWrite", response.canWrite)
      .key("entries");
  writeEntries(writer, response.entries);
  writer.endObject();
  return HttpResponse::json(HttpStatuses::ok, writer.take());
}

HttpResponse volumesAnswer(const std::vector<DirectoryEntry>& entries) {
  json::JsonWriter writer;
  writeEntries(writer, entries);
  return HttpResponse::json(HttpStatuses::ok, writer.take());
}

HttpResponse validationAnswer(const Validation& validation) {
  json::JsonWriter writer;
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
  return HttpResponse::json(HttpStatuses::ok, writer.take());
}

HttpResponse createdAnswer(std::string_view path) {
  return twoKeys(httpStatus(201), "status", "created", "path", path);
}

HttpResponse pathNotAllowed() {
  std::string roots;
  for (const auto& root : PathValidator::allowedRoots()) {
    if (!roots.empty()) roots += ", ";
    roots += root.string();
  }
  return twoKeys(HttpStatuses::forbidden, "error", "Path not allowed", "allowedRoots", roots);
}

HttpResponse missingPath() {
  json::JsonWriter writer;
  writer.beginObject().member("error", "Missing 'path' parameter").endObject();
  return HttpResponse::json(HttpStatuses::badRequest, writer.take());
}

HttpResponse controlCharacters() {
  json::JsonWriter writer;
  writer.beginObject().member("error", "Path must not contain control characters").endObject();
  return HttpResponse::json(HttpStatuses::badRequest, writer.take());
}

HttpResponse pathError(HttpStatus status, std::string_view error, std::string_view path) {
  return twoKeys(status, "error", error, "path", path);
}

HttpResponse failure(std::string_view error, std::string_view details) {
  return twoKeys(HttpStatuses::internalServerError, "error", error, "details", details);
}

}  // namespace zx4::FilesystemRoutes
