// What libjack does to a process's clients, and how the watch copes, against
// real JACK 2 servers (dummy driver) of each test's own: a client closed
// while the library handles another client joining; a unit opened right
// after another client left; a notification thread parked by a late answer;
// the watch stopped while its open waits for the library, its looks while
// calls keep waking it, and reporting an open that does not return.

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "platform/audio_hardware.hpp"
#include "platform/jack_calls.hpp"
#include "platform/jack_notification_park.hpp"
#include "platform/jack_server_watch.hpp"
#include "platform/jack_threads.hpp"
#include "platform/jack_test_wait.hpp"
#include "support/jack_lock_holder.hpp"
#include "support/jack_server.hpp"
#include "support/process.hpp"

namespace zx4::platform {
namespace {

using namespace std::chrono_literals;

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
