#pragma once
// The errors a file writer throws. Written as text (logs, status texts) an
// error shows its case name and, for the cases that carry one, the text in
// parentheses and double quotes: writeError("No space left on device").

#include <string>
#include <string_view>

#include "common/typed_error.hpp"

namespace zx4 {

enum class WriterErrorCase {
  fileCreationFailed,
  writeError,
  invalidState,
  headerUpdateFailed,
  fileSizeLimitExceeded,
};

class WriterError : public TypedError<WriterErrorCase> {
 public:
  static WriterError fileCreationFailed(std::string text) {
    return {WriterErrorCase::fileCreationFailed, std::move(text)};
  }
  static WriterError writeError(std::string text) {
    return {WriterErrorCase::writeError, std::move(text)};
  }
  static WriterError invalidState(std::string text) {
    return {WriterErrorCase::invalidState, std::move(text)};
  }
  static WriterError headerUpdateFailed(std::string text) {
    return {WriterErrorCase::headerUpdateFailed, std::move(text)};
  }
  static WriterError fileSizeLimitExceeded() { return {WriterErrorCase::fileSizeLimitExceeded, {}}; }

  // The carried text alone (the human-readable description); empty for
  // fileSizeLimitExceeded.
  const std::string& detail() const noexcept { return detail_; }

 private:
  WriterError(WriterErrorCase kind, std::string detail);

  std::string detail_;
};

std::string_view writerErrorCaseName(WriterErrorCase kind);

}  // namespace zx4
