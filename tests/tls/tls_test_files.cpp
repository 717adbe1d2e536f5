/*
 * Puts key pairs, scripts and text on disk for the TLS suites, with openssl run through the shell
 * for the pairs. Both the key and the scripts get their final mode only after their content is
 * written.
 */
#include "tls/tls_test_files.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zx4::test {

namespace fs = std::filesystem;

bool writeTestPair(const fs::path& folder, const std::string& names) {
  fs::create_directories(folder);
  // -x509 makes the certificate self-signed; -noenc leaves the key unencrypted, so openssl asks
  // for no passphrase.
  std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -noenc -days 2 "
                        "-subj /CN=zx4-test -keyout '" +
                        (folder / "key.pem").string() + "' -out '" + (folder / "cert.pem").string() + "'";
  if (!names.empty()) command += " -addext 'subjectAltName=" + names + "'";
  command += " > /dev/null 2>&1";
  // Returning here also keeps the permissions call, which throws on a missing file, from running
  // without a key.
  if (std::system(command.c_str()) != 0) return false;
  // openssl keeps the mode of a key file it writes over.
  fs::permissions(folder / "key.pem", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  return true;
}

void writeScript(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  writeText(path, "#!/bin/sh\n" + body + "\n");
  // A stream creates files without execute bits, so they are added here.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
}

std::string readText(const fs::path& path) {
  // A file that cannot be opened reads as an empty string, just like an empty one.
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // Replaces old content; the temporary stream closes at the semicolon, so the text is flushed
  // before returning.
  std::ofstream(path) << text;
}

}  // namespace zx4::test
