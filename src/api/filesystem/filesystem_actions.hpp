#pragma once
// The work of the four filesystem routes, from the path as asked to the
// answer. Each call reads or changes the disk, so the handlers run it on the
// blocking pool; nothing here is shared between calls.

#include <string>

#include "server/http_message.hpp"

namespace zx4::FilesystemRoutes {

// The folder browse shows without a path: Documents when it exists, else
// the home folder.
std::string defaultBrowsePath();

HTTPResponse browse(const std::string& requested);
HTTPResponse volumes();
HTTPResponse validateFolder(const std::string& requested);
HTTPResponse makeFolder(const std::string& requested);

}  // namespace zx4::FilesystemRoutes
