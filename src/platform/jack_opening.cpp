#include "platform/jack_opening.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "platform/jack_client.hpp"

namespace zx4::platform {

JackOpening::JackOpening(std::string clientName, std::string serverName, std::function<void()> onReturn)
    : clientName_(std::move(clientName)), serverName_(std::move(serverName)), onReturn_(std::move(onReturn)) {}

std::shared_ptr<JackOpening> JackOpening::start(std::string clientName, std::string serverName,
                                                std::function<void()> onReturn) {
  auto opening = std::make_shared<JackOpening>(std::move(clientName), std::move(serverName), std::move(onReturn));
  try {
    // The open counts as a client from here, before its thread reaches the library.
    std::thread([opening, use = std::make_shared<JackClientUse>()] { opening->run(); }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return opening;
}

// The thread holds the opening until the open returned and, when the
// opening was abandoned, until what it opened is closed.
void JackOpening::run() {
  jack_client_t* client = openJackClient(clientName_, serverName_);
  std::unique_lock lock(mutex_);
  done_ = true;
  if (abandoned_) {
    lock.unlock();
    closeJackClient(client);
    return;
  }
  client_ = client;
  if (onReturn_) onReturn_();
  returned_.notify_all();
}

bool JackOpening::waitFor(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return returned_.wait_for(lock, bound, [this] { return done_; });
}

std::optional<jack_client_t*> JackOpening::take() {
  std::lock_guard lock(mutex_);
  if (!done_ || taken_) return std::nullopt;
  taken_ = true;
  return std::exchange(client_, nullptr);
}

void JackOpening::abandon() {
  jack_client_t* client = nullptr;
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    client = std::exchange(client_, nullptr);
  }
  closeJackClient(client);
}

}  // namespace zx4::platform
