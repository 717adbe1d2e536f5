/*
 * Tracks open connections by address without owning them, and runs one callback when a stop has
 * begun and the last is removed. Removal, the end of stopAll() and setting the callback each test
 * for that, so their order does not matter.
 */
#include "server/transport/connection_registry.hpp"

#include <vector>

namespace zx4 {

bool ConnectionRegistry::add(const std::shared_ptr<StoppableConnection>& connection) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  connections_.emplace(connection.get(), connection);
  return true;
}

void ConnectionRegistry::remove(const StoppableConnection* connection) {
  std::unique_lock lock(mutex_);
  connections_.erase(connection);
  notifyIfEmpty(lock);
}

void ConnectionRegistry::stopAll() {
  std::vector<std::shared_ptr<StoppableConnection>> open;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& [key, weak] : connections_) {
      // An expired entry is skipped but still counts until its remove() call.
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
  }
  // Stopped without the lock, so a stop() that calls remove() at once does not deadlock.
  for (const auto& connection : open) connection->stop();
  std::unique_lock lock(mutex_);
  notifyIfEmpty(lock);
}

std::size_t ConnectionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

void ConnectionRegistry::whenEmpty(std::function<void()> callback) {
  std::unique_lock lock(mutex_);
  onEmpty_ = std::move(callback);
  notifyIfEmpty(lock);
}

// The callback runs unlocked: it may post, or even add and remove itself.
void ConnectionRegistry::notifyIfEmpty(std::unique_lock<std::mutex>& lock) {
  if (!stopping_ || !connections_.empty() || !onEmpty_) return;
  // Taken out under the lock, so two threads cannot both call it.
  auto callback = std::move(onEmpty_);
  onEmpty_ = nullptr;
  lock.unlock();
  callback();
}

}  // namespace zx4
