#pragma once
// The errors a file writer throws. Operators read an error's text in
// answers, track states and log lines, so it is a sentence: the text the
// case carries ("Cannot create the recording folder /x: Not a directory",
// "No space left on device"), with what the writer was doing in front where
// the carried text alone would not say it.

#include <string>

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

}  // namespace zx4
