/*
 * Keeps the status items it hands out and runs menu commands by title; the lock guards the list,
 * not the items' contents.
 */
#include "platform/status_bar.hpp"

namespace zx4::platform {

std::shared_ptr<StatusItem> StatusBar::statusItem() {
  auto item = std::make_shared<StatusItem>();
  std::lock_guard lock(lock_);
  items_.push_back(item);
  return item;
}

std::vector<std::shared_ptr<StatusItem>> StatusBar::items() const {
  std::lock_guard lock(lock_);
  return items_;
}

bool StatusBar::choose(std::string_view title) const {
  // Walks a copy of the list, so an action may call the bar without deadlocking.
  for (const auto& item : items()) {
    for (const auto& entry : item->menu) {
      if (entry.title != title || !entry.action) continue;
      entry.action(entry);
      return true;
    }
  }
  return false;
}

}  // namespace zx4::platform
