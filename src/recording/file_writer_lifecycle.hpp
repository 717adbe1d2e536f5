#pragma once
// The state of one file writer: idle (no file yet), recording, closed
// (final) or error (final, with the reason).

#include <string>

namespace zx4 {

struct FileWriterLifecycle {
  enum class Case { idle, recording, closed, error };

  Case kind = Case::idle;
  std::string text;  // the reason, for error only

  static FileWriterLifecycle idle() { return {Case::idle, {}}; }
  static FileWriterLifecycle recording() { return {Case::recording, {}}; }
  static FileWriterLifecycle closed() { return {Case::closed, {}}; }
  static FileWriterLifecycle error(std::string reason) { return {Case::error, std::move(reason)}; }

  friend bool operator==(const FileWriterLifecycle&, const FileWriterLifecycle&) = default;
};

}  // namespace zx4
