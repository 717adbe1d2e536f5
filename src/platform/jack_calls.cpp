#include "platform/jack_calls.hpp"

#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

namespace zx4::platform {
namespace {

struct Call {
  std::string serverName;
  JackCallRecord record;
};

struct Subscription {
  std::string serverName;
  int wakeFd;
  char byte;
};

struct Registry {
  std::mutex mutex;
  std::uint64_t lastId = 0;
  std::map<std::uint64_t, Call> calls;
  std::map<std::uint64_t, Subscription> subscriptions;

  // Under the mutex: the subscription is not ended, so its pipe is open.
  void wake(const std::string& serverName) {
    for (const auto& [id, subscription] : subscriptions) {
      if (subscription.serverName != serverName) continue;
      // A full pipe already holds a wake-up.
      [[maybe_unused]] const auto written = ::write(subscription.wakeFd, &subscription.byte, 1);
    }
  }
};

// Never destroyed: a call may still end on another thread as the process exits.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

std::atomic<bool> ending{false};

}  // namespace

void noteProcessEnding() { ending.store(true, std::memory_order_relaxed); }

bool processEnding() { return ending.load(std::memory_order_relaxed); }

JackCallOnRecord::JackCallOnRecord(JackCallKind kind, const std::string& serverName) {
  auto& calls = registry();
  std::lock_guard lock(calls.mutex);
  id_ = ++calls.lastId;
  calls.calls[id_] = {serverName, {kind, std::chrono::steady_clock::now()}};
  calls.wake(serverName);
}

JackCallOnRecord::~JackCallOnRecord() {
  auto& calls = registry();
  std::lock_guard lock(calls.mutex);
  const auto call = calls.calls.find(id_);
  const std::string serverName = call->second.serverName;
  calls.calls.erase(call);
  calls.wake(serverName);
}

std::optional<JackCallRecord> oldestJackCall(const std::string& serverName) {
  auto& calls = registry();
  std::lock_guard lock(calls.mutex);
  // Ids grow with time: the first match is the oldest.
  for (const auto& [id, call] : calls.calls) {
    if (call.serverName == serverName) return call.record;
  }
  return std::nullopt;
}

std::uint64_t wakeOnJackCalls(const std::string& serverName, int wakeFd, char byte) {
  auto& calls = registry();
  std::lock_guard lock(calls.mutex);
  const std::uint64_t id = ++calls.lastId;
  calls.subscriptions[id] = {serverName, wakeFd, byte};
  return id;
}

void stopWakingOnJackCalls(std::uint64_t subscription) {
  auto& calls = registry();
  std::lock_guard lock(calls.mutex);
  calls.subscriptions.erase(subscription);
}

}  // namespace zx4::platform
