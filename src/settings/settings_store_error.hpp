#pragma once
// The I/O error of the track, audio configuration and global settings stores.

#include <string>

#include "common/typed_error.hpp"

namespace zx4 {

enum class SettingsStoreErrorCase { ioError };

class SettingsStoreError : public TypedError<SettingsStoreErrorCase> {
 public:
  static SettingsStoreError ioError(const std::string& message) {
    return {SettingsStoreErrorCase::ioError, "IO error: " + message};
  }

 private:
  using TypedError::TypedError;
};

}  // namespace zx4
