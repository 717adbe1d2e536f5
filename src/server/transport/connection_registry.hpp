#pragma once
// The open connections of one listener, so that a graceful stop can ask each
// to wind down: idle ones close at once, busy ones after their answer, and
// WebSocket clients get a "going away" close frame, and the stop can wait
// until every one of them has ended. Safe from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace zx4 {

class StoppableConnection {
 public:
  virtual ~StoppableConnection() = default;
  // Asks the connection to end; returns at once.
  virtual void stop() = 0;
};

class ConnectionRegistry {
 public:
  // False once stopping: the caller closes the connection instead.
  bool add(const std::shared_ptr<StoppableConnection>& connection);
  void remove(const StoppableConnection* connection);
  void stopAll();
  std::size_t size() const;
  // Calls `callback` once, on whichever thread empties the registry, when it
  // is stopping and no connection is left (at once if that is already so).
  void whenEmpty(std::function<void()> callback);

 private:
  void notifyIfEmpty(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::unordered_map<const StoppableConnection*, std::weak_ptr<StoppableConnection>> connections_;
  bool stopping_ = false;
  std::function<void()> onEmpty_;
};

}  // namespace zx4
