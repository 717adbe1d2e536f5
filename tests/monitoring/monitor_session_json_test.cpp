// The session objects of the monitor session routes, byte for byte: idle
// times with three decimals and never negative, "slot" only where the bus
// has one, and names escaped as every other JSON text.

#include "api/monitor_sessions/monitor_session_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zx4 {
namespace {

const UUID kSession = *UUID::parse("11111111-2222-4333-8444-555555555555");
const UUID kBus = *UUID::parse("66666666-7777-4888-8999-aaaaaaaaaaaa");

// The name goes in as it stands, so a caller passes it already escaped. The bus id is expected in
// upper case although kBus is parsed from lower-case text: ids are written in one form, however
// they were read.
std::string expected(const std::string& name, const std::string& tail) {
  return R"({"sessionId":"11111111-2222-4333-8444-555555555555","busId":"66666666-7777-4888-8999-AAAAAAAAAAAA",)"
         R"("name":")" + name + R"(",)" + tail;
}

TEST(MonitorSessionJSONTest, OneSessionIsWrittenInItsFixedLayout) {
  struct Case {
    std::string name;
    std::optional<std::uint16_t> slot;
    double idle;
    std::string answer;
  };
  // 12.3456 is rounded to 12.346, and -0.5 becomes 0.000. Slot 0 is still written, because only an
  // absent slot drops the key.
  const std::vector<Case> cases = {
      {"renard-bleu", 3, 0, expected("renard-bleu", R"("clientCount":2,"idleSeconds":0.000,"slot":3})")},
      {"renard-bleu", std::nullopt, 12.3456, expected("renard-bleu", R"("clientCount":2,"idleSeconds":12.346})")},
      {"renard-bleu", 0, -0.5, expected("renard-bleu", R"("clientCount":2,"idleSeconds":0.000,"slot":0})")},
      {"a\"b\\c\td\x01", 1, 1, expected(R"(a\"b\\c\td\u0001)", R"("clientCount":2,"idleSeconds":1.000,"slot":1})")},
  };
  for (const Case& c : cases) {
    const MonitorSession session{kSession, kBus, c.name, 2, 0};
    EXPECT_EQ(MonitorSessionJSON::session(session, c.slot, c.idle), c.answer) << c.name;
  }
}

TEST(MonitorSessionJSONTest, TheListTakesEachIdleTimeAgainstOneReadingAndEachSlotByBus) {
  EXPECT_EQ(MonitorSessionJSON::sessions({}, {}, 32, 5), R"({"sessions":[],"count":0,"maxSessions":32})");
  // The two sessions swap their ids, so only the first one's bus is in the slot map. At the
  // reading 20, the idle times are 20 - 10 = 10 and 20 - 12.5 = 7.5. The list must keep the order
  // it is given.
  const MonitorSession placed{kSession, kBus, "a", 0, 10};
  const MonitorSession unplaced{kBus, kSession, "b", 1, 12.5};
  const std::string list = MonitorSessionJSON::sessions({placed, unplaced}, {{kBus, 4}}, 32, 20);
  EXPECT_EQ(list, R"({"sessions":[)" + MonitorSessionJSON::session(placed, 4, 10) + "," +
                      MonitorSessionJSON::session(unplaced, std::nullopt, 7.5) + R"(],"count":2,"maxSessions":32})");
}

}  // namespace
}  // namespace zx4
