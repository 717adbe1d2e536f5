#pragma once
// The record of recordings written under a substitute name, owned by the
// engine and handed to its recorders. Recorders write to it from their writer
// threads; the one observer is
// called after the lock is released, on the recording thread, so it may read
// the ledger itself and must return quickly (it only starts a task).

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace zx4 {

struct FileCollisionReport {
  struct Collision {
    std::uint16_t trackId = 0;
    std::string requested;  // last path component asked for
    std::string written;    // last path component actually written
    friend bool operator==(const Collision&, const Collision&) = default;
  };

  long long total = 0;
  std::optional<Collision> latest;

  std::string described() const;
  friend bool operator==(const FileCollisionReport&, const FileCollisionReport&) = default;
};

class FileCollisionLedger {
 public:
  using Observer = std::function<void(const FileCollisionReport&)>;

  FileCollisionLedger() = default;
  FileCollisionLedger(const FileCollisionLedger&) = delete;
  FileCollisionLedger& operator=(const FileCollisionLedger&) = delete;

  void record(FileCollisionReport::Collision collision);

  void setObserver(Observer observer);
  bool hasObserver() const;
  FileCollisionReport currentReport() const;

 private:
  mutable std::mutex lock_;
  long long total_ = 0;
  std::optional<FileCollisionReport::Collision> latest_;
  Observer observer_;
};

}  // namespace zx4
