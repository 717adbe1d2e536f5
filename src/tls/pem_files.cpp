#include "tls/pem_files.hpp"

namespace zx4::pem {

File openForReading(const std::string& path, LastLink link) {
  RegularFile opened = openRegularFile(std::filesystem::path(path), kMaxPemBytes, link);
  if (opened.outcome != RegularFile::Outcome::opened) return File();
  File file(::fdopen(opened.file.get(), "rb"));
  if (file) opened.file.release();
  return file;
}

}  // namespace zx4::pem
