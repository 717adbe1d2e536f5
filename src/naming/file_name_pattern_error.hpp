/*
 * Carries a refused file-name pattern together with its faults, and maps the refusal to a
 * bad-request status. The constructor composes the message from both values.
 */
#pragma once
// The refusal of a file-name pattern, listing every fault at once.

#include <string>
#include <vector>

#include "common/typed_error.hpp"
#include "naming/file_naming.hpp"

namespace zx4 {

enum class FileNamePatternErrorCase { patternRefused };

class FileNamePatternError : public TypedError<FileNamePatternErrorCase> {
 public:
  HTTPStatus httpStatus() const noexcept override { return HTTPStatuses::badRequest; }

  FileNamePatternError(std::string pattern, std::vector<FileNaming::PatternFault> faults);

  const std::string& pattern() const { return pattern_; }
  const std::vector<FileNaming::PatternFault>& faults() const { return faults_; }

  // The kind has a single value and the message is derived from these two fields, so neither is
  // compared. The order of the faults matters.
  friend bool operator==(const FileNamePatternError& a, const FileNamePatternError& b) {
    return a.pattern_ == b.pattern_ && a.faults_ == b.faults_;
  }

 private:
  std::string pattern_;
  std::vector<FileNaming::PatternFault> faults_;
};

}  // namespace zx4
