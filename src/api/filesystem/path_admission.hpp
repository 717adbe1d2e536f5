#pragma once
// The checks every filesystem route makes on the path a client names before
// touching the disk: no control characters, inside an allowed root after
// canonicalisation, and never the state folder or a hidden folder. Each
// refusal is logged with the path as asked.

#include <optional>
#include <string_view>

#include "server/http_message.hpp"
#include "server/path_validator.hpp"

namespace zx4::FilesystemRoutes {

struct Admission {
  std::optional<PathValidator::ValidatedPath> path;  // set when admitted
  HTTPResponse refusal;                              // the answer otherwise
};

// `route` names the route in the log messages ("browse", "validate",
// "mkdir").
Admission admitPath(std::string_view requested, std::string_view route);

}  // namespace zx4::FilesystemRoutes
