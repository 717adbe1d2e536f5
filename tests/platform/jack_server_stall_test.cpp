#include "platform/jack_server_stall.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zx4::platform {
namespace {

using namespace std::chrono_literals;

// A close that does not return keeps ZX4 from opening a client of the
// server again, which a restart mends; once the process ends, it is a close
// the process does not wait for, and no restart is advised.
TEST(JackServerStallSentence, AStalledCloseAdvisesARestartOnlyWhileTheProcessRuns) {
  const std::string running = jackServerStall("s", JackCallKind::close, 10s).sentence;
  EXPECT_NE(running.find("Restart ZX4."), std::string::npos) << running;
  noteProcessEnding();
  EXPECT_EQ(jackServerStall("s", JackCallKind::close, 10s).sentence,
            "ZX4 has waited 10 s for the JACK library to close its client of JACK server \"s\" while ZX4 ends: it "
            "ends without waiting for it, and the server lets go of the client of a process that has ended.");
}

}  // namespace
}  // namespace zx4::platform
