// The zx4 binary asked to end while the JACK server it runs on is frozen
// (SIGSTOP): a server that answers nothing holds no shutdown.

#include <gtest/gtest.h>
#include <signal.h>

#include "api_jack_support.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

// SIGTERM with two takes under way and the server frozen: the client's close
// never returns while the server stays frozen, yet the process ends on its
// own, its files whole and the tracks saved as they stood for the next
// process.
TEST_F(APIJackTest, AFrozenServerDoesNotHoldTheShutdown) {
  test::JackServer jack;
  startOnJack(jack);
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  ASSERT_NO_FATAL_FAILURE(recordTwoTakesByHand());

  jack.freeze();
  server_.process().signal(SIGTERM);
  // Generous: the frozen server never lets the process go by itself.
  const auto ended = server_.process().waitForExit(std::chrono::seconds(60));
  jack.resume();
  ASSERT_TRUE(ended.has_value()) << "zx4 still runs while the server is frozen";
  EXPECT_EQ(*ended, 0);
  const auto files = recordedFiles();
  ASSERT_EQ(files.size(), 2u);
  for (const auto& file : files) {
    const WAV wav = readWav(file);
    EXPECT_TRUE(wav.sizesMatch) << file;
    EXPECT_GT(wav.samples.size(), 0u) << file;
  }
  const auto stored = json::parse(storedFile("settings.json"));
  ASSERT_EQ(stored["tracks"].size(), 2u) << stored.dump();
  for (const auto& track : stored["tracks"]) EXPECT_EQ(track["trackState"], 3) << track.dump();
}

}  // namespace
}  // namespace zx4
