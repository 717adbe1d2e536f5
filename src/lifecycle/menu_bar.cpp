/*
 * Builds the status bar item from the command table and turns a chosen item into either an
 * immediate exit or a request for the ordered shutdown. A menu action posts to the stored
 * executor, and the command is then looked up by the item's tag, which is its index in the table.
 * Which way it ends depends on whether a lifecycle has been set when the command runs, not when
 * the menu was built.
 */
#include "lifecycle/menu_bar.hpp"

#include <boost/asio/post.hpp>

#include "common/logging/log.hpp"
#include "common/process/shutdown_requester.hpp"
#include "lifecycle/process_exit.hpp"

namespace zx4 {
namespace {

// Takes the shared pointer by value, so the coroutine frame keeps the lifecycle alive until the
// shutdown has answered; the exit status is dropped.
asio::awaitable<void> askForShutdown(std::shared_ptr<ShutdownRequester> lifecycle, ShutdownReason reason) {
  co_await lifecycle->shutdown(reason);
}

std::string reasonList() {
  std::string text = "[";
  for (const auto& command : MenuBar::commands()) {
    if (text.size() > 1) text += ", ";
    text += "\"" + std::string(shutdownReasonText(command.reason)) + "\"";
  }
  return text + "]";
}

}  // namespace

const std::vector<MenuBar::Command>& MenuBar::commands() {
  static const std::vector<Command> list{{"Quitter ZX4", "q", ShutdownReason::quit}};
  return list;
}

MenuBar::MenuBar(platform::StatusBar& statusBar, Terminate terminate)
    : statusBar_(statusBar), terminate_(std::move(terminate)) {}

void MenuBar::install(ControlExecutor executor) {
  if (statusItem_) return;
  // Stored before the menu is built, because the actions do nothing while no executor is set.
  executor_ = executor;
  auto item = statusBar_.statusItem();
  item->title = "ZX4";
  item->toolTip = "ZX4 Audio Engine";
  item->menu = makeMenu(*this);
  statusItem_ = std::move(item);
  Log::server().info("Menu bar item installed", {{"commands", reasonList()}});
}

std::vector<platform::MenuItem> MenuBar::makeMenu(MenuBar& target) {
  std::vector<platform::MenuItem> menu;
  for (std::size_t index = 0; index < commands().size(); ++index) {
    const auto& command = commands()[index];
    auto action = [&target](const platform::MenuItem& sender) {
      if (!target.executor_) return;
      // `sender` is copied since the handler may run after the action has returned; `target` is
      // only referred to, so the menu bar must outlive the posted handlers.
      asio::post(*target.executor_, [&target, sender] { target.performCommand(sender); });
    };
    menu.push_back({command.title, command.keyEquivalent, static_cast<int>(index), std::move(action)});
  }
  return menu;
}

void MenuBar::performCommand(const platform::MenuItem& sender) {
  // With one command in the table only tag 0 passes; -1 or 1 is ignored.
  if (sender.tag < 0 || static_cast<std::size_t>(sender.tag) >= commands().size()) return;
  const auto reason = commands()[static_cast<std::size_t>(sender.tag)].reason;
  Log::server().info("Menu bar command invoked",
                     {{"reason", shutdownReasonText(reason)}, {"exitCode", exitStatus(reason)}});
  if (!lifecycle_) {
    Log::server().warning("Quit before the lifecycle existed — exiting directly", {{"exitCode", exitStatus(reason)}});
    terminate_(exitStatus(reason));
    return;
  }
  // The menu does not wait for the shutdown.
  spawnDetached(*executor_, askForShutdown(lifecycle_, reason), "menu bar shutdown request");
}

}  // namespace zx4
