#pragma once
// What the copy in one writer slot is doing.

#include <string>

namespace zx4 {

struct WriterStatus {
  enum class Case { error, idle, recording, overrun, disabled };

  Case kind = Case::idle;
  std::string text;  // the reason, for error only

  static WriterStatus error(std::string reason) { return {Case::error, std::move(reason)}; }
  static WriterStatus idle() { return {Case::idle, {}}; }
  static WriterStatus recording() { return {Case::recording, {}}; }
  static WriterStatus overrun() { return {Case::overrun, {}}; }
  static WriterStatus disabled() { return {Case::disabled, {}}; }

  friend bool operator==(const WriterStatus&, const WriterStatus&) = default;
};

}  // namespace zx4
