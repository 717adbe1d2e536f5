/*
 * Opens a size-limited regular file as a stdio stream for OpenSSL's PEM readers, or returns an
 * empty File.
 */
#include "tls/pem_files.hpp"

namespace zx4::pem {

File openForReading(const std::string& path, LastLink link, struct stat* status) {
  RegularFile opened = openRegularFile(std::filesystem::path(path), kMaxPemFileBytes, link);
  if (opened.outcome != RegularFile::Outcome::opened) return File();
  if (status != nullptr) *status = opened.status;
  File file(::fdopen(opened.file.get(), "rb"));
  // Once fdopen succeeds the stream owns the descriptor, so it is released to avoid a second
  // close.
  if (file) opened.file.release();
  return file;
}

}  // namespace zx4::pem
