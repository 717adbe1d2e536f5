/*
 * Decides whether a requested path may be used, returning either the validated path or a ready
 * answer.
 */
#include "api/filesystem/path_admission.hpp"

#include <string>

#include "api/filesystem/filesystem_answers.hpp"
#include "common/logging/log.hpp"
#include "common/text/unicode_text.hpp"

namespace zx4::FilesystemRoutes {
namespace {

Admission refused(HTTPResponse answer, std::string_view route, std::string_view reason, std::string_view requested) {
  const std::string message = "Filesystem " + std::string(route) + " rejected (" + std::string(reason) + ")";
  Log::api().warning(message, {{"requested", std::string(requested)}});
  // The empty path is what tells callers to send the refusal.
  return {std::nullopt, std::move(answer)};
}

}  // namespace

Admission admitPath(std::string_view requested, std::string_view route) {
  if (UnicodeText::hasControlCharacter(requested)) {
    return refused(controlCharacters(), route, "control character in path", requested);
  }
  auto validated = PathValidator::validate(requested);
  if (!validated) return refused(pathNotAllowed(), route, "path outside allowed roots", requested);
  // The client gets the same answer as for a path outside the roots; only the logged reason tells
  // the two apart. The check needs the validated path, so it comes last.
  if (PathValidator::isPrivate(*validated)) return refused(pathNotAllowed(), route, "hidden or state folder", requested);
  return {std::move(validated), {}};
}

}  // namespace zx4::FilesystemRoutes
