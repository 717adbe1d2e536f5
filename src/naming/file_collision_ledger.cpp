/*
 * Counts substituted file names and remembers the latest one, with a mutex guarding the count, the
 * latest collision and the observer. record() updates them, then passes a snapshot to the
 * observer.
 */
#include "naming/file_collision_ledger.hpp"

namespace zx4 {

void FileCollisionLedger::record(FileCollisionReport::Collision collision) {
  FileCollisionReport report;
  Observer observer;
  {
    std::lock_guard guard(lock_);
    ++total_;
    latest_ = std::move(collision);
    // Taken under the same lock as the increment, so the count and the collision in a report
    // belong together.
    report = {total_, latest_};
    // The call below uses this copy, so a concurrent setObserver() may return before the previous
    // observer's last call.
    observer = observer_;
  }
  if (observer) observer(report);
}

void FileCollisionLedger::setObserver(Observer observer) {
  std::lock_guard guard(lock_);
  observer_ = std::move(observer);
}

bool FileCollisionLedger::hasObserver() const {
  std::lock_guard guard(lock_);
  return static_cast<bool>(observer_);
}

FileCollisionReport FileCollisionLedger::currentReport() const {
  std::lock_guard guard(lock_);
  return {total_, latest_};
}

std::string FileCollisionReport::described() const {
  if (!latest || total < 1) return "no recording file had to be renamed";
  const auto last = "track " + std::to_string(latest->trackId) + " wrote " + latest->written +
                    " instead of " + latest->requested;
  if (total == 1) {
    return last +
           " \u2014 that name was already taken. No audio was lost, but the file name no longer "
           "says which track it is";
  }
  return std::to_string(total) +
         " recording files were renamed because their name was already taken. No audio was "
         "lost, but those names no longer say which track they belong to \u2014 last: " +
         last;
}

}  // namespace zx4
