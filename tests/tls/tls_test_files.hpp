#pragma once
// Files for the TLS suites: certificate pairs
// made with the openssl command line (so their alternative names are the
// test's choice), and small scripts standing in for the certificate recipe.

#include <filesystem>
#include <string>

#include "support/temporary_folder.hpp"

namespace zx4::test {

// "cert.pem" and "key.pem" in `folder` (created when missing); `names` is an
// openssl subjectAltName value such as "DNS:localhost,IP:192.0.2.10", empty
// for a certificate without alternative names; the key is mode 0600. False
// when openssl failed.
bool writeTestPair(const std::filesystem::path& folder, const std::string& names);

// An executable shell script with `body` after the "#!/bin/sh" line.
void writeScript(const std::filesystem::path& path, const std::string& body);

std::string readText(const std::filesystem::path& path);
// Creates the folder when missing.
void writeText(const std::filesystem::path& path, const std::string& text);

}  // namespace zx4::test
