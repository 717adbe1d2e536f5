#pragma once
// The one local command of the process, "Quitter ZX4", offered as a menu of
// the platform's status bar. Until the lifecycle is handed over, quitting
// ends the process at once; afterwards it asks for the ordered shutdown.
//
// The item's actions run on the control strand (the main thread of this
// process).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/process/shutdown_reason.hpp"
#include "common/runtime/runtime.hpp"
#include "platform/status_bar.hpp"

namespace zx4 {

class ShutdownRequester;

class MenuBar {
 public:
  struct Command {
    std::string title;
    std::string keyEquivalent;
    ShutdownReason reason;
  };
  using Terminate = std::function<void(int exitStatus)>;

  // The commands in menu order: only "Quitter ZX4" ("q", quit).
  static const std::vector<Command>& commands();

  // The process's entry owns the menu bar and the status bar it draws on.
  MenuBar(platform::StatusBar& statusBar, Terminate terminate);

  // Creates the item and its menu, whose actions are posted to `executor`;
  // a second call does nothing.
  void install(ControlExecutor executor);
  bool installed() const { return statusItem_ != nullptr; }

  // One menu item per command, tagged with its index, sending to `target`.
  static std::vector<platform::MenuItem> makeMenu(MenuBar& target);

  // The action of every command item; `sender` is the chosen item.
  void performCommand(const platform::MenuItem& sender);

  // Hands the lifecycle over; on the control strand.
  void setLifecycle(std::shared_ptr<ShutdownRequester> lifecycle) { lifecycle_ = std::move(lifecycle); }

 private:
  platform::StatusBar& statusBar_;
  Terminate terminate_;
  std::optional<ControlExecutor> executor_;
  std::shared_ptr<platform::StatusItem> statusItem_;
  std::shared_ptr<ShutdownRequester> lifecycle_;
};

}  // namespace zx4
