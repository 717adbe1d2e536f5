/*
 * Drives a menu bar over a status bar whose items the tests can list and choose from code.
 * Installing and handing over the lifecycle run on a strand, and a chosen quit command ends in one
 * of two promises: the exit callback's while no lifecycle is set, the fake lifecycle's afterwards.
 * The effect comes later than the choice, so the tests wait on a future or for the strand to catch
 * up.
 */
#include "lifecycle/menu_bar.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "common/process/shutdown_requester.hpp"
#include "devices/log_capture.hpp"
#include "lifecycle/strand_runner.hpp"

namespace zx4 {
namespace {

using namespace std::chrono_literals;

class FakeLifecycle : public ShutdownRequester {
 public:
  // A promise takes its value once, so a second shutdown request in the same test would throw
  // here.
  asio::awaitable<int> shutdown(ShutdownReason reason) override {
    asked.set_value(reason);
    co_return exitStatus(reason);
  }
  std::promise<ShutdownReason> asked;
};

class MenuBarTest : public testing::Test {
 protected:
  void install() {
    strand_.call([this] {
      menuBar_.install(strand_.control());
      return 0;
    });
  }
  // Waits until the strand has run what the choice posted.
  void settle() { strand_.call([] { return 0; }); }

  test::StrandRunner strand_;
  platform::StatusBar statusBar_;
  std::promise<int> exited_;
  // Declared after the status bar it refers to and the promise its callback sets, so it is
  // destroyed before both.
  MenuBar menuBar_{statusBar_, [this](int status) { exited_.set_value(status); }};
};

TEST_F(MenuBarTest, InstallsOneItemWithTheQuitCommand) {
  test::LogCapture logs;
  install();
  // The repeated call must leave one item and one log line.
  install();
  const auto items = statusBar_.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->title, "ZX4");
  EXPECT_EQ(items[0]->toolTip, "ZX4 Audio Engine");
  ASSERT_EQ(items[0]->menu.size(), 1u);
  EXPECT_EQ(items[0]->menu[0].title, "Quitter ZX4");
  EXPECT_EQ(items[0]->menu[0].keyEquivalent, "q");
  EXPECT_EQ(items[0]->menu[0].tag, 0);
  EXPECT_EQ(logs.count("Menu bar item installed"), 1);
  EXPECT_EQ(logs.value("Menu bar item installed", "commands"), R"(["quit"])");
}

TEST_F(MenuBarTest, QuitBeforeTheLifecycleExitsDirectly) {
  test::LogCapture logs;
  install();
  ASSERT_TRUE(statusBar_.choose("Quitter ZX4"));
  // Taking the future after the choice loses nothing, since the promise keeps a value set earlier.
  auto exited = exited_.get_future();
  ASSERT_EQ(exited.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(exited.get(), 0);
  EXPECT_EQ(logs.value("Quit before the lifecycle existed — exiting directly", "exitCode"), "0");
}

TEST_F(MenuBarTest, QuitAfterTheHandOverAsksForTheOrderedShutdown) {
  test::LogCapture logs;
  install();
  auto lifecycle = std::make_shared<FakeLifecycle>();
  strand_.call([&] {
    menuBar_.setLifecycle(lifecycle);
    return 0;
  });
  ASSERT_TRUE(statusBar_.choose("Quitter ZX4"));
  auto asked = lifecycle->asked.get_future();
  ASSERT_EQ(asked.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(asked.get(), ShutdownReason::quit);
  EXPECT_EQ(logs.value("Menu bar command invoked", "reason"), "quit");
  EXPECT_EQ(logs.value("Menu bar command invoked", "exitCode"), "0");
  EXPECT_EQ(logs.count("Quit before the lifecycle existed — exiting directly"), 0);
}

TEST_F(MenuBarTest, ATagOutsideTheCommandsDoesNothing) {
  test::LogCapture logs;
  install();
  strand_.call([this] {
    // The only command has tag 0, so 1 and -1 are the nearest values outside on either side.
    menuBar_.performCommand({"Other", "", 1, {}});
    menuBar_.performCommand({"Other", "", -1, {}});
    return 0;
  });
  // The missing log line proves something only once posted work has had its turn.
  settle();
  EXPECT_EQ(logs.count("Menu bar command invoked"), 0);
  EXPECT_FALSE(statusBar_.choose("Quit"));
}

}  // namespace
}  // namespace zx4
