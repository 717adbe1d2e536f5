/*
 * Builds an error's full text from its case and detail, and keeps the detail alone beside it.
 */
#include "recording/writer_error.hpp"

namespace zx4 {
namespace {

std::string sentence(WriterErrorCase kind, const std::string& detail) {
  switch (kind) {
    case WriterErrorCase::headerUpdateFailed: return "Cannot update the WAV header: " + detail;
    case WriterErrorCase::fileSizeLimitExceeded: return "The recording file reached its size limit";
    case WriterErrorCase::fileCreationFailed:
    case WriterErrorCase::writeError:
    case WriterErrorCase::invalidState: break;
  }
  return detail;
}

}  // namespace

// The base is built before the member, so sentence() reads the text before it is moved.
WriterError::WriterError(WriterErrorCase kind, std::string detail)
    : TypedError(kind, sentence(kind, detail)), detail_(std::move(detail)) {}

}  // namespace zx4
