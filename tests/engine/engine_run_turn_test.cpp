// The engine's starts and stops while the output unit's start waits, as on
// an audio server that answers late: the strand answers meanwhile and says
// that the engine is starting, a second start is refused, and a stop asked
// meanwhile waits for the start and then stops what it started. A server
// whose clients take long to hear of a new buffer size holds no answer
// either.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "devices/device_query_helper.hpp"
#include "engine/engine_configuration_contract.hpp"
#include "platform/hardware_faults.hpp"
#include "platform/server_link.hpp"
#include "simulated_engine_fixture.hpp"

namespace zx4 {
namespace {

using namespace testing_support;

enum class Outcome { pending, done, failed, refused };

// Parameters, not captures: they live in the coroutine's frame.
boost::asio::awaitable<void> startAndNote(std::shared_ptr<AudioEngine> engine,
                                          std::shared_ptr<std::atomic<Outcome>> outcome,
                                          std::uint32_t device = kInterface) {
  try {
    co_await engine->start(device, device, 48000, 512);
    *outcome = Outcome::done;
  } catch (const EngineConfigurationError&) {
    *outcome = Outcome::refused;
  } catch (...) {
    *outcome = Outcome::failed;
  }
}

// Notes whether the start had ended when the stop did.
boost::asio::awaitable<void> stopAndNote(std::shared_ptr<AudioEngine> engine,
                                         std::shared_ptr<std::atomic<Outcome>> outcome,
                                         std::shared_ptr<const std::atomic<Outcome>> start,
                                         std::shared_ptr<std::atomic<bool>> startEndedFirst) {
  co_await engine->stop(EngineStopReason::requested);
  *startEndedFirst = *start == Outcome::done;
  *outcome = Outcome::done;
}

// A server that holds each buffer-size write until released, as one does
// while its other clients take their time over the new size; it opens no
// client for the unit.
class HeldBufferSizeServer : public platform::ServerLink {
 public:
  const std::string& serverName() const override { return name_; }
  platform::Status writeBufferFrameSize(std::uint32_t frames, bool& runsNow) override {
    runsNow = true;
    asked_ = frames;
    hold_.pass();
    return platform::kStatusOk;
  }
  std::unique_ptr<platform::ServerUnitClient> openUnitClient(const platform::ServerUnitClient::Ports&,
                                                             platform::ServerUnitClient::Cycle, void*,
                                                             platform::ServerRefusal& refusal) override {
    refusal = {platform::HardwareStatus::badDevice, "the test server opens no client"};
    return nullptr;
  }

  platform::StartHold& hold() { return hold_; }
  std::uint32_t asked() const { return asked_; }

 private:
  std::string name_ = "held";
  platform::StartHold hold_;
  std::atomic<std::uint32_t> asked_{0};
};

platform::DeviceSpec heldServerDevice() {
  platform::DeviceSpec device;
  device.name = "Held server";
  device.manufacturer = "ZX4 Tests";
  device.uid = "held-server";
  device.inputStreams = {2};
  device.outputStreams = {2};
  device.inputChannelNames = {"system:capture_1", "system:capture_2"};
  device.outputChannelNames = {"system:playback_1", "system:playback_2"};
  device.bufferSize = 256;
  return device;
}

struct Reading {
  bool running = false;
  bool starting = false;
};

class EngineRunTurnTest : public SimulatedEngineFixture {
 protected:
  EngineRunTurnTest() : SimulatedEngineFixture(platform::ClockMode::manual) {}
  ~EngineRunTurnTest() override { hardware().unitStartHold().release(); }

  std::shared_ptr<AudioEngine> shared() { return engine().shared_from_this(); }

  // The engine's status read on the strand, or none when the strand did
  // not answer: the limit only ends a wait that would never end.
  std::optional<Reading> readOnStrand() {
    auto answer = std::make_shared<std::promise<Reading>>();
    auto future = answer->get_future();
    boost::asio::post(runtime_.control(), [answer, engine = shared()] {
      const EngineStatus status = engine->getEngineStatus();
      answer->set_value({status.running, status.starting});
    });
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  static bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
};

TEST_F(EngineRunTurnTest, WhileTheUnitStartWaitsTheStrandAnswersSaysStartingAndOrdersTheRest) {
  platform::StartHold& hold = hardware().unitStartHold();
  hold.hold();
  const auto first = std::make_shared<std::atomic<Outcome>>(Outcome::pending);
  boost::asio::co_spawn(runtime_.control(), startAndNote(shared(), first), boost::asio::detached);
  ASSERT_TRUE(eventually([&] { return hold.waiting() == 1; }));

  const std::optional<Reading> held = readOnStrand();
  ASSERT_TRUE(held.has_value()) << "the strand was held by the unit's start";
  EXPECT_TRUE(held->starting);
  EXPECT_FALSE(held->running);

  const auto second = std::make_shared<std::atomic<Outcome>>(Outcome::pending);
  boost::asio::co_spawn(runtime_.control(), startAndNote(shared(), second), boost::asio::detached);
  ASSERT_TRUE(eventually([&] { return *second != Outcome::pending; }));
  EXPECT_EQ(*second, Outcome::refused);

  const auto stopped = std::make_shared<std::atomic<Outcome>>(Outcome::pending);
  const auto startEndedFirst = std::make_shared<std::atomic<bool>>(false);
  boost::asio::co_spawn(runtime_.control(), stopAndNote(shared(), stopped, first, startEndedFirst),
                        boost::asio::detached);
  // Queued behind the strand's answer, the stop has begun and waits.
  ASSERT_TRUE(readOnStrand().has_value());
  EXPECT_EQ(*stopped, Outcome::pending);
  EXPECT_EQ(hold.waiting(), 1u);

  hold.release();
  ASSERT_TRUE(eventually([&] { return *stopped == Outcome::done; }));
  EXPECT_EQ(*first, Outcome::done);
  EXPECT_TRUE(*startEndedFirst);
  const std::optional<Reading> after = readOnStrand();
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->running);
  EXPECT_FALSE(after->starting);

  // The engine starts again as usual.
  start(kInterface, kInterface);
  EXPECT_TRUE(onStrand([this] { return engine().running(); }));
}

TEST_F(EngineRunTurnTest, WhileAServerTakesANewBufferSizeTheStrandAnswers) {
  const auto server = std::make_shared<HeldBufferSizeServer>();
  server->hold().hold();
  // Released however the test ends, before the teardown needs the strand.
  const std::shared_ptr<void> release(nullptr, [&server](void*) { server->hold().release(); });
  const std::uint32_t device = hardware().addServerDevice(heldServerDevice(), server);
  const auto outcome = std::make_shared<std::atomic<Outcome>>(Outcome::pending);
  boost::asio::co_spawn(runtime_.control(), startAndNote(shared(), outcome, device), boost::asio::detached);
  ASSERT_TRUE(eventually([&] { return server->hold().waiting() == 1; }));
  EXPECT_EQ(server->asked(), 512u);

  const std::optional<Reading> held = readOnStrand();
  ASSERT_TRUE(held.has_value()) << "the strand waited for the server's buffer size";
  EXPECT_TRUE(held->starting);
  EXPECT_EQ(*outcome, Outcome::pending);

  server->hold().release();
  ASSERT_TRUE(eventually([&] { return *outcome != Outcome::pending; }));
  const auto size = hardware().read<std::uint32_t>(device, {platform::Selector::bufferFrameSize});
  ASSERT_TRUE(size.succeeded());
  EXPECT_EQ(*size.value, 512u);
}

}  // namespace
}  // namespace zx4
