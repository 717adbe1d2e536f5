#pragma once
// The stand-in for the system menu bar: status items with a title, a tool tip
// and a menu of commands. Nothing is drawn; a test (or an operator tool)
// chooses a command by its title, which calls the command's action with its
// menu item, as a click on the real menu would.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zx4::platform {

struct MenuItem {
  std::string title;
  std::string keyEquivalent;
  int tag = 0;
  // What choosing the item does; it receives the item (the sender).
  std::function<void(const MenuItem&)> action;
};

struct StatusItem {
  std::string title;
  std::string toolTip;
  std::vector<MenuItem> menu;
};

// The process's entry owns the one status bar of the process.
class StatusBar {
 public:
  // A new item of variable length, kept for the life of the bar.
  std::shared_ptr<StatusItem> statusItem();
  std::vector<std::shared_ptr<StatusItem>> items() const;

  // Calls the action of the first menu item with that title; false when no
  // installed menu offers it.
  bool choose(std::string_view title) const;

 private:
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<StatusItem>> items_;
};

}  // namespace zx4::platform
