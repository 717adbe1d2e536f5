#include "recording/writer_error.hpp"

namespace zx4 {
namespace {

std::string textualForm(WriterErrorCase kind, const std::string& detail) {
  std::string text(writerErrorCaseName(kind));
  if (kind == WriterErrorCase::fileSizeLimitExceeded) return text;
  return text + "(\"" + detail + "\")";
}

}  // namespace

WriterError::WriterError(WriterErrorCase kind, std::string detail)
    : TypedError(kind, textualForm(kind, detail)), detail_(std::move(detail)) {}

std::string_view writerErrorCaseName(WriterErrorCase kind) {
  switch (kind) {
    case WriterErrorCase::fileCreationFailed: return "fileCreationFailed";
    case WriterErrorCase::writeError: return "writeError";
    case WriterErrorCase::invalidState: return "invalidState";
    case WriterErrorCase::headerUpdateFailed: return "headerUpdateFailed";
    case WriterErrorCase::fileSizeLimitExceeded: return "fileSizeLimitExceeded";
  }
  return "writeError";
}

}  // namespace zx4
