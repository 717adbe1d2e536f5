// The JACK server as a device of the hardware layer, against a real JACK 2
// server (dummy driver) of each test's own: listed with its ports, rate,
// buffer size and clock while it runs, followed as it stops and comes back,
// its buffer size set through the server, and an output unit running on it
// that hears a test client's sine on input 1 and plays it back on output 1;
// a client closed in the middle of its cycle, or while the library handles
// another client joining; no open while a client of a killed server is
// still open; a unit opened right after another client left;
// a notification thread parked by a late answer; the watch stopped while its open waits for the
// library, and reporting an open that does not return.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "platform/audio_hardware.hpp"
#include "platform/jack_calls.hpp"
#include "platform/jack_client.hpp"
#include "platform/jack_notification_park.hpp"
#include "platform/jack_server_watch.hpp"
#include "platform/jack_threads.hpp"
#include "platform/output_unit.hpp"
#include "support/jack_lock_holder.hpp"
#include "support/jack_server.hpp"
#include "support/process.hpp"

namespace zx4::platform {
namespace {

using namespace std::chrono_literals;

// Polls every 10 ms; the limit only ends a test that would otherwise hang.
bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class JackDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(jack_.ready()) << jack_.log();
    watchJackServer(*hardware_, jack_.name(), 10s);
    device_ = hardware_->deviceWithUID("jack:" + jack_.name());
    ASSERT_NE(device_, kUnknownObject);
  }

  test::JackServer jack_{{.rate = 48000, .period = 256, .capture = 4, .playback = 2}};
  std::shared_ptr<AudioHardware> hardware_ = std::make_shared<AudioHardware>(DeviceSetSpec{});
  ObjectID device_ = kUnknownObject;
};

TEST_F(JackDeviceTest, TheServerIsOneDeviceWithItsPortsRateBufferAndClock) {
  auto& hardware = *hardware_;
  EXPECT_EQ(hardware.read<std::string>(device_, {Selector::name}).value, "JACK (" + jack_.name() + ")");
  EXPECT_EQ(hardware.read<std::uint32_t>(device_, {Selector::transportType}).value, TransportType::jackServer);
  EXPECT_EQ(hardware.read<StreamConfiguration>(device_, {Selector::streamConfiguration, Scope::input}).value,
            StreamConfiguration{{4}});
  EXPECT_EQ(hardware.read<StreamConfiguration>(device_, {Selector::streamConfiguration, Scope::output}).value,
            StreamConfiguration{{2}});
  EXPECT_EQ(hardware.read<std::string>(device_, {Selector::elementName, Scope::input, 3}).value, "system:capture_3");
  EXPECT_EQ(hardware.read<std::string>(device_, {Selector::elementName, Scope::output, 2}).value,
            "system:playback_2");
  EXPECT_EQ(hardware.read<double>(device_, {Selector::nominalSampleRate}).value, 48000.0);
  EXPECT_EQ(hardware.read<std::vector<ValueRange>>(device_, {Selector::availableNominalSampleRates}).value,
            (std::vector<ValueRange>{{48000.0, 48000.0}}));
  EXPECT_EQ(hardware.read<std::uint32_t>(device_, {Selector::bufferFrameSize}).value, 256u);
  const auto clock = hardware.read<std::uint32_t>(device_, {Selector::clockDomain}).value;
  EXPECT_NE(clock.value_or(0), 0u);
  // Another rate is not the server's to take.
  EXPECT_EQ(hardware.setPropertyData(device_, {Selector::nominalSampleRate}, 44100.0),
            HardwareStatus::unsupportedFormat);
}

TEST_F(JackDeviceTest, TheBufferSizeIsSetThroughTheServer) {
  test::JackTestClient client(jack_.name());
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(hardware_->setPropertyData(device_, {Selector::bufferFrameSize}, std::uint32_t{512}), kStatusOk);
  EXPECT_EQ(jack_get_buffer_size(client.client()), 512u);
  EXPECT_EQ(hardware_->read<std::uint32_t>(device_, {Selector::bufferFrameSize}).value, 512u);
  EXPECT_EQ(hardware_->setPropertyData(device_, {Selector::bufferFrameSize}, std::uint32_t{100000}),
            HardwareStatus::illegalOperation);
}

TEST_F(JackDeviceTest, AStoppedServerDiesAndLeavesTheListAndOneThatComesBackIsListedAgain) {
  std::atomic<int> deaths{0};
  const auto listener = std::make_shared<const PropertyListenerFunction>(
      [&](ObjectID object, const std::vector<PropertyAddress>&) {
        if (hardware_->read<std::uint32_t>(object, {Selector::deviceIsAlive}).value == 0u) ++deaths;
      });
  ASSERT_EQ(hardware_->addPropertyListener(device_, {Selector::deviceIsAlive}, listener), kStatusOk);
  jack_.stop();
  EXPECT_TRUE(waitUntil([&] { return deaths.load() == 1; }));
  EXPECT_TRUE(waitUntil([&] { return hardware_->deviceWithUID("jack:" + jack_.name()) == kUnknownObject; }));
  ASSERT_TRUE(jack_.restart());
  EXPECT_TRUE(waitUntil([&] { return hardware_->deviceWithUID("jack:" + jack_.name()) != kUnknownObject; }));
}

// libjack's first open after a client of the process lost its server frees
// every client the process still holds, whichever server the open is for; a
// client of the killed server still open (the engine's, until its stop closes
// it) would then be closed as freed memory. So no client opens until it is
// closed, and then the watch lists the server that came back.
TEST_F(JackDeviceTest, NoClientOpensWhileAClientOfTheKilledServerIsStillOpen) {
  test::JackServer another;
  ASSERT_TRUE(another.ready()) << another.log();
  jack_client_t* held = openJackClient("zx4-held", jack_.name());
  ASSERT_NE(held, nullptr);
  jack_.kill();
  ASSERT_TRUE(waitUntil([&] { return hardware_->deviceWithUID("jack:" + jack_.name()) == kUnknownObject; }));
  jack_client_t* other = openJackClient("zx4-other", another.name());
  EXPECT_EQ(other, nullptr);
  closeJackClient(other);
  closeJackClient(held);
  ASSERT_TRUE(jack_.restart()) << jack_.log();
  EXPECT_TRUE(waitUntil([&] { return hardware_->deviceWithUID("jack:" + jack_.name()) != kUnknownObject; }));
}

// Copies input 1 to output 1 and keeps the frame times it is given.
struct Loopback {
  InputRenderer* unit = nullptr;
  std::atomic<double> lastTime{-1.0};
  std::atomic<int> gaps{0};
  float scratch[8192] = {};

  static Status render(void* self, RenderFlags* flags, const TimeStamp* time, std::uint32_t, std::uint32_t frames,
                       BufferList* output) {
    auto& loop = *static_cast<Loopback*>(self);
    const double last = loop.lastTime.exchange(time->sampleTime);
    if (last >= 0.0 && time->sampleTime != last + frames) loop.gaps.fetch_add(1);
    ChannelBuffer buffer{1, frames * 4, loop.scratch};
    BufferList input{1, &buffer};
    const Status status = renderInput(loop.unit, flags, time, kInputElement, frames, &input);
    // The unit may point the list at buffers of its own.
    if (status == kStatusOk) std::copy_n(buffer.data, frames, output->buffers[0].data);
    return status;
  }
};

TEST_F(JackDeviceTest, AUnitOnTheServerHearsItsInputsAndPlaysItsOutputs) {
  // One client plays and another listens: a client that did both would
  // close a loop through the unit, which the server breaks where it chooses.
  test::JackTestClient player(jack_.name());
  test::JackTestClient client(jack_.name());
  ASSERT_TRUE(player.connected() && client.connected());
  OutputUnit unit(hardware_);
  Loopback loop;
  loop.unit = unit.inputRenderer();
  ASSERT_EQ(unit.setProperty(UnitProperty::enableIO, UnitScope::input, kInputElement, std::uint32_t{1}), kStatusOk);
  ASSERT_EQ(unit.setProperty(UnitProperty::currentDevice, UnitScope::global, 0, device_), kStatusOk);
  ASSERT_EQ(unit.setProperty(UnitProperty::setRenderCallback, UnitScope::input, kOutputElement,
                             RenderCallbackStruct{&Loopback::render, &loop}),
            kStatusOk);
  ASSERT_EQ(unit.initialize(), kStatusOk);
  ASSERT_EQ(unit.start(), kStatusOk);

  // The unit's ports, connected to the server's in order.
  EXPECT_EQ(client.findPort("zx4[^:]*:in_4").empty(), false);
  EXPECT_EQ(client.findPort("zx4[^:]*:out_2").empty(), false);
  ASSERT_TRUE(player.playSine(player.findPort("zx4[^:]*:in_1"), 1000.0, 0.5f));
  ASSERT_TRUE(client.listen(client.findPort("zx4[^:]*:out_1")));
  std::vector<float> heard;
  ASSERT_TRUE(waitUntil([&] {
    const auto more = client.heard();
    heard.insert(heard.end(), more.begin(), more.end());
    return heard.size() > 48000;
  }));
  unit.stop();
  EXPECT_TRUE(client.findPort("zx4[^:]*:in_1").empty()) << "stop closes the unit's client";

  // From its first non-silent sample on, what came back is the sine; it
  // breaks only where the server cut a cycle short (a loaded machine).
  const auto first = std::find_if(heard.begin(), heard.end(), [](float s) { return std::abs(s) > 0.01f; });
  ASSERT_NE(first, heard.end());
  const std::vector<double> sine(first, heard.end());
  const auto breaks = test::sineBreaks(sine, 1000.0, 48000.0);
  EXPECT_TRUE(client.waitForXruns(breaks)) << breaks << " breaks, " << client.xruns() << " xruns";
  EXPECT_TRUE(client.waitForXruns(static_cast<std::size_t>(loop.gaps.load()))) << loop.gaps.load() << " gaps";
}

// Closing a client cancels its threads at once, wherever they are; one in
// the middle of its cycle ends when the cycle is over, and the process goes on.
TEST_F(JackDeviceTest, AClientClosedInTheMiddleOfItsCycleEndsItsThreadsQuietly) {
  auto client = std::make_unique<test::JackTestClient>(jack_.name());
  ASSERT_TRUE(client->connected());
  client->overrunOnce(500ms);
  ASSERT_TRUE(waitUntil([&] { return client->overrunning(); }));
  client.reset();
  test::JackTestClient next(jack_.name());
  EXPECT_TRUE(next.connected());
}

// A client closed while libjack's notification thread handles another client
// joining, inside the library's synchro mutex (the handler slowed and the
// close sent the moment it begins, by a preloaded library): the close waits
// until the handler is done, and the process can open clients again.
TEST(JackClose, ClosedWhileItHandlesAClientJoiningItWaitsForTheHandlerAndLeavesTheLibraryFree) {
  test::JackServer jack;
  ASSERT_TRUE(jack.ready()) << jack.log();
  const auto armed = std::filesystem::temp_directory_path() / ("zx4-notified-" + std::to_string(::getpid()));
  std::filesystem::remove(armed);
  // Started from a thread of this one, the program shares the test's /dev/shm.
  auto closing = std::async(std::launch::async, [&] {
    return test::runProcess(ZX4_JACK_NOTIFIED_CLOSE, {jack.name(), armed.string()},
                            {"LD_PRELOAD=" ZX4_SLOW_JACK_NOTIFY, "SLOW_JACK_NOTIFY_SIGNAL=" + std::to_string(SIGUSR1),
                             "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"},
                            60);
  });
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(armed); }, 60s));
  test::JackTestClient joining(jack.name());
  EXPECT_TRUE(joining.connected());
  const auto closed = closing.get();
  std::filesystem::remove(armed);
  // 3: the close returned while the handler was still inside the lock; 5: no
  // client could open after it; -1: it never returned.
  EXPECT_EQ(closed.exitStatus, 0) << closed.errors;
}

// libjack keeps one synchronisation slot per client number for the whole
// process. A unit whose client opens right after another client of the
// server left, while the watch's client of the same process still handles
// that client's joining (slowed by a preloaded library), is given the number
// the other client had: it runs its cycles all the same.
TEST(JackOpenAfterLeave, AUnitOpenedRightAfterAnotherClientLeftRunsItsCycles) {
  test::JackServer jack;
  ASSERT_TRUE(jack.ready()) << jack.log();
  const auto scratch = std::filesystem::temp_directory_path() / ("zx4-after-leave-" + std::to_string(::getpid()));
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  const auto armed = scratch / "armed";
  const auto left = scratch / "left";
  auto opening = std::async(std::launch::async, [&] {
    return test::runProcess(ZX4_JACK_OPEN_AFTER_LEAVE, {jack.name(), armed.string(), left.string()},
                            {"LD_PRELOAD=" ZX4_SLOW_JACK_NOTIFY, "SLOW_JACK_NOTIFY_SIGNAL=" + std::to_string(SIGUSR1),
                             "SLOW_JACK_NOTIFY_MS=3000", "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"},
                            120);
  });
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(armed); }, 60s));
  {
    test::JackTestClient leaving(jack.name());
    EXPECT_TRUE(leaving.connected());
  }
  std::ofstream(left) << "left\n";
  const auto ran = opening.get();
  std::filesystem::remove_all(scratch);
  // 3: the unit ran no cycle; 4: the client's joining was never handled.
  EXPECT_EQ(ran.exitStatus, 0) << ran.errors;
}

// Waits in read() as a client's notification thread waits for the server's
// next notification. It holds nothing to destroy: the cancellation that
// ends it unwinds through it.
void* readUntilClosed(void* fd) {
  char byte = 0;
  [[maybe_unused]] const auto got = ::read(*static_cast<const int*>(fd), &byte, 1);
  return nullptr;
}

// A park that asks again before the thread's handler has answered (here it
// waits for no answer at all; on a busy core an answer can come later than
// any wait): the thread, parked by a late answer, stays known as parked, and
// the cancellation of the close ends it there.
TEST(JackPark, AThreadParkedByALateAnswerStaysParkedAndEndsAtItsCancellation) {
  if (!canParkJackThreads()) GTEST_SKIP() << "this process's libjack closes without cancelling";
  int fds[2] = {-1, -1};
  ASSERT_EQ(::pipe(fds), 0);
  pthread_t handle{};
  JackThread thread;
  {
    const JackThreadsStarted started;
    ASSERT_EQ(startJackThread(&handle, nullptr, &readUntilClosed, &fds[0]), 0);
    ASSERT_EQ(started.threads().size(), 1u);
    thread = started.threads().back();
  }
  auto parked = std::make_shared<std::promise<void>>();
  auto done = parked->get_future();
  std::thread([parked, thread] {
    parkNotificationThread(thread, 0ms);
    parked->set_value();
  }).detach();
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready) << "the park kept asking a parked thread";
  ASSERT_EQ(::pthread_cancel(handle), 0);
  EXPECT_EQ(::pthread_join(handle, nullptr), 0);
  ::close(fds[0]);
  ::close(fds[1]);
}

std::ptrdiff_t threadCount() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{});
}

// A JACK client of the user stopped inside the JACK library's metadata
// lock: every open of a client waits until it goes on.
class JackLibraryHeld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(jack_.ready()) << jack_.log();
    ASSERT_TRUE(holder_.holding());
  }

  test::JackServer jack_;
  test::JackLockHolder holder_{jack_.name()};
};
using JackWatchStop = JackLibraryHeld;
using JackWatchStall = JackLibraryHeld;

// The watch's stop while its open waits for the lock returns at once; the
// open goes on once the lock is free, closes what it opened without touching
// the hardware that is gone by then, and leaves the library free for the
// next watch.
TEST_F(JackWatchStop, ReturnsWhileTheWatchWaitsForTheLibrarysLockAndTheOpenClosesWhatItOpens) {
  const auto threadsBefore = threadCount();
  auto hardware = std::make_shared<AudioHardware>(DeviceSetSpec{});
  watchJackServer(*hardware, jack_.name(), 0ms);
  // Destroying the hardware stops its watch. Its own thread, so that a stop
  // that never returns fails the test instead of hanging it.
  auto destroyed = std::make_shared<std::promise<void>>();
  auto stopped = destroyed->get_future();
  std::thread([destroyed, hardware = std::move(hardware)]() mutable {
    hardware.reset();
    destroyed->set_value();
  }).detach();
  ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready);

  EXPECT_EQ(holder_.release(), "");
  EXPECT_TRUE(waitUntil([&] { return threadCount() == threadsBefore; })) << threadCount() << " " << threadsBefore;
  AudioHardware next(DeviceSetSpec{});
  watchJackServer(next, jack_.name(), 10s);
  EXPECT_NE(next.deviceWithUID("jack:" + jack_.name()), kUnknownObject);
}

// Calls of clients of the server (the engine's opens and closes make such
// records) waking the watch more often than it looks do not put its looks
// off: a server that starts meanwhile is listed.
TEST(JackWatchLooks, AServerThatStartsWhileCallsKeepWakingTheWatchIsListed) {
  test::JackServer jack;
  ASSERT_TRUE(jack.ready()) << jack.log();
  jack.stop();
  AudioHardware hardware(DeviceSetSpec{});
  watchJackServer(hardware, jack.name(), 0ms);
  std::jthread calls([name = jack.name()](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      const JackCallOnRecord call(JackCallKind::close, name);
      std::this_thread::sleep_for(20ms);
    }
  });
  ASSERT_TRUE(jack.restart()) << jack.log();
  EXPECT_TRUE(waitUntil([&] { return hardware.deviceWithUID("jack:" + jack.name()) != kUnknownObject; }));
}

// What the stall of an open says: what was seen, and advice that cannot
// harm a server that is only slow (nothing of a server's is removed).
void expectOpenStallSaid(const ServerStall& stall, const std::string& server) {
  EXPECT_EQ(stall.deviceUID, "jack:" + server);
  const std::string& sentence = stall.sentence;
  EXPECT_NE(sentence.find("to open its client of JACK server \"" + server + "\": the server does not answer"),
            std::string::npos)
      << sentence;
  EXPECT_NE(sentence.find("If it stays so, restart the JACK server"), std::string::npos) << sentence;
  EXPECT_EQ(sentence.find("/dev/shm"), std::string::npos) << sentence;
  EXPECT_EQ(sentence.find("remove"), std::string::npos) << sentence;
}

// An open that does not return while the server answers is reported once, as
// a stalled server that names the server and the call; once the lock is free
// the server is listed and the report taken back.
TEST_F(JackWatchStall, AnOpenThatDoesNotReturnIsReportedAndTheServerListedOnceItDoes) {
  AudioHardware hardware(DeviceSetSpec{});
  std::atomic<int> notices{0};
  const auto listener = std::make_shared<const PropertyListenerFunction>(
      [&](ObjectID, const std::vector<PropertyAddress>&) { ++notices; });
  ASSERT_EQ(hardware.addPropertyListener(kSystemObject, globalAddress(Selector::serverStalls), listener), kStatusOk);
  watchJackServer(hardware, jack_.name(), 0ms, 200ms);
  const std::string uid = "jack:" + jack_.name();

  ASSERT_TRUE(waitUntil([&] { return !hardware.serverStalls().empty(); }));
  const auto stalls = hardware.serverStalls();
  ASSERT_EQ(stalls.size(), 1u);
  expectOpenStallSaid(stalls[0], jack_.name());
  EXPECT_EQ(hardware.deviceWithUID(uid), kUnknownObject);

  EXPECT_EQ(holder_.release(), "");
  EXPECT_TRUE(waitUntil([&] { return hardware.deviceWithUID(uid) != kUnknownObject; }));
  EXPECT_TRUE(waitUntil([&] { return hardware.serverStalls().empty() && notices.load() == 2; })) << notices.load();
}

// A server frozen (SIGSTOP) as the watch opens its client still takes
// connections on its socket: the open waits, and the stall says that the
// server does not answer; once it goes on, it is listed and the report
// taken back.
TEST(JackWatchFrozenServer, TheStallSaysTheServerDoesNotAnswerAndItIsListedOnceItGoesOn) {
  test::JackServer jack;
  ASSERT_TRUE(jack.ready()) << jack.log();
  jack.freeze();
  AudioHardware hardware(DeviceSetSpec{});
  watchJackServer(hardware, jack.name(), 0ms, 200ms);
  const std::string uid = "jack:" + jack.name();

  ASSERT_TRUE(waitUntil([&] { return !hardware.serverStalls().empty(); }));
  const auto stalls = hardware.serverStalls();
  ASSERT_EQ(stalls.size(), 1u);
  expectOpenStallSaid(stalls[0], jack.name());
  EXPECT_EQ(hardware.deviceWithUID(uid), kUnknownObject);

  jack.resume();
  EXPECT_TRUE(waitUntil([&] { return hardware.deviceWithUID(uid) != kUnknownObject; }));
  EXPECT_TRUE(waitUntil([&] { return hardware.serverStalls().empty(); }));
}

}  // namespace
}  // namespace zx4::platform
