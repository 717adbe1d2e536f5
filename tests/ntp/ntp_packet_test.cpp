// The SNTP request, the timestamps and the checks that keep bad replies from
// moving the clock.

#include "ntp/ntp_packet.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace zx4 {
namespace {

using ntp::Timestamp;

// Shifts Unix seconds to the NTP count from 1900 and scales the fraction to units of 1/2^32 s:
// 100.0 becomes second 2,208,988,900 with fraction 0. The sum must stay below 2^32, so times from
// the 2036 turn on don't fit. At this size a double resolves about half a microsecond, which is
// why the measuring test allows a small tolerance.
Timestamp unixTimestamp(double unixSeconds) {
  const double ntpSeconds = unixSeconds + static_cast<double>(ntp::kUnixEpochInNtpSeconds);
  const auto whole = static_cast<std::uint32_t>(ntpSeconds);
  return Timestamp{whole, static_cast<std::uint32_t>((ntpSeconds - whole) * 4'294'967'296.0)};
}

// Writes the stamp in network byte order, highest byte first, with the seconds in four bytes and
// the fraction in the next four. The vector must already have eight bytes from offset on.
void put(std::vector<std::uint8_t>& bytes, std::size_t offset, Timestamp stamp) {
  for (int byte = 0; byte < 4; ++byte) {
    bytes[offset + byte] = static_cast<std::uint8_t>(stamp.seconds >> (24 - 8 * byte));
    bytes[offset + 4 + byte] = static_cast<std::uint8_t>(stamp.fraction >> (24 - 8 * byte));
  }
}

const Timestamp kSent = unixTimestamp(100.0);
// 2036-02-07T06:28:16Z, the first second of NTP era 1.
constexpr std::int64_t kEraOneUnixSeconds = 4'294'967'296LL - 2'208'988'800LL;
// 2026-06-01T00:00:00Z and 2066-01-01T00:00:00Z.
constexpr double k2026 = 1'780'272'000.0;
constexpr std::int64_t k2066 = 3'029'529'600;

std::vector<std::uint8_t> goodReply() {
  std::vector<std::uint8_t> reply(48, 0);
  // 0x24 is binary 00 100 100: no leap warning, version 4, server mode. The next byte is the
  // stratum. The stamps at 24, 32 and 40 are the originate, receive and transmit times, and the
  // first must repeat what the client sent.
  reply[0] = 0x24;
  reply[1] = 2;
  put(reply, 24, kSent);
  put(reply, 32, unixTimestamp(101.010));
  put(reply, 40, unixTimestamp(101.011));
  return reply;
}

TEST(NTPPacket, RequestCarriesItsSendTimeAfterTheClientHeader) {
  const auto request = ntp::buildRequest(ntp::timestampOf(SystemTime(std::chrono::milliseconds(500))));
  // 0x23 differs from a server's 0x24 only in the mode: 3 for a client.
  EXPECT_EQ(request[0], 0x23);
  // Half a second after the Unix epoch gives a fraction of 2^31, half of 2^32.
  EXPECT_EQ(ntp::readTimestamp(request, 40), (Timestamp{2'208'988'800U, 2'147'483'648U}));
  for (std::size_t index = 1; index < 40; ++index) EXPECT_EQ(request[index], 0) << index;
}

TEST(NTPPacket, TimesPastTheFirstEraWrapIntoTheNext) {
  // 2036-02-07T06:28:16Z, where the 32-bit seconds field starts again at 0.
  const SystemTime eraEnd{std::chrono::seconds(kEraOneUnixSeconds)};
  EXPECT_EQ(ntp::timestampOf(eraEnd), (Timestamp{0U, 0U}));
  // One second before the turn the seconds field is at its highest value, so the two checks pin
  // the wrap exactly.
  EXPECT_EQ(ntp::timestampOf(eraEnd - std::chrono::seconds(1)), (Timestamp{0xFFFF'FFFFU, 0U}));
  const SystemTime later(std::chrono::seconds(kEraOneUnixSeconds + 86'400) + std::chrono::milliseconds(250));
  const auto stamp = ntp::timestampOf(later);
  EXPECT_EQ(stamp, (Timestamp{86'400U, 1'073'741'824U}));
  // The stamp alone doesn't say which era it belongs to; the reference does. The fraction
  // 1,073,741,824 is a quarter of 2^32 and reads back as 0.25 s.
  EXPECT_DOUBLE_EQ(ntp::unixSecondsNear(stamp, static_cast<double>(kEraOneUnixSeconds)),
                   static_cast<double>(kEraOneUnixSeconds + 86'400) + 0.25);
}

TEST(NTPPacket, ReadsATimestampInTheEraNearestTheReference) {
  // Second 1 can mean 1900 or 2036, and the one nearer the reference wins. From 1970 they are
  // about 2.21 and 2.09 thousand million seconds away, so 2036 is chosen. From 1960 the distances
  // are about 1.89 and 2.40, so it is 1900.
  struct Case {
    const char* name;
    Timestamp stamp;
    double reference;
    double expected;
  };
  const double lastOfEraZero = static_cast<double>(kEraOneUnixSeconds) - 1.0;
  const Case cases[] = {
      {"second 1 read in 2026 is just past the era's turn", {1U, 0U}, k2026, kEraOneUnixSeconds + 1.0},
      {"the last instant of era 0 read in 2026", {0xFFFF'FFFFU, 0xFFFF'FFFFU}, k2026,
       lastOfEraZero + 4'294'967'295.0 / 4'294'967'296.0},
      {"2026 read in 2026", ntp::timestampOf(SystemTime(std::chrono::seconds(1'780'000'000))), k2026,
       1'780'000'000.0},
      {"a server in 2066 read in 2026 stays in era 1",
       ntp::timestampOf(SystemTime(std::chrono::seconds(k2066))), k2026, static_cast<double>(k2066)},
      {"2035 read in 2040 stays in era 0", ntp::timestampOf(SystemTime(std::chrono::seconds(2'051'222'400))),
       2'208'988'800.0, 2'051'222'400.0},
      {"second 1 read in 1970 is nearer 2036 than 1900", {1U, 0U}, 0.0, kEraOneUnixSeconds + 1.0},
      {"second 1 read in 1960 is 1900", {1U, 0U}, -315'619'200.0, -2'208'988'799.0},
  };
  for (const auto& each : cases) {
    EXPECT_DOUBLE_EQ(ntp::unixSecondsNear(each.stamp, each.reference), each.expected) << each.name;
  }
}

TEST(NTPPacket, RefusesAServerTimeFarFromAnyPossibleNow) {
  constexpr double kDay = 86'400.0;
  constexpr auto kEarliest = static_cast<double>(ntp::kEarliestPossibleUnixSeconds);
  struct Case {
    const char* name;
    double local;
    double server;
    const char* refusal;  // the start of the sentence, or none
  };
  // Two rules meet here: a fixed earliest time, which is itself accepted, and a distance of about
  // a year from the local clock, where 365 days pass and 367 don't. A local clock at 1970 lifts
  // the distance rule but not the earliest time. The 1995 server read in 2026 breaks both rules,
  // and the sentence names the earliest time.
  const Case cases[] = {
      {"ten days ahead", k2026, k2026 + 10 * kDay, nullptr},
      {"a year ahead", k2026, k2026 + 365 * kDay, nullptr},
      {"a year behind", k2026 + 400 * kDay, k2026 + 35 * kDay, nullptr},
      {"more than a year ahead", k2026, k2026 + 367 * kDay, "is more than a year away from the local clock"},
      {"forty years ahead", k2026, static_cast<double>(k2066), "is more than a year away from the local clock"},
      {"in 1995", k2026, 797'000'000.0, "is earlier than this program"},
      {"just before the earliest possible time", kEarliest + 10 * kDay, kEarliest - 1.0, "is earlier than this program"},
      {"the earliest possible time itself", kEarliest + 10 * kDay, kEarliest, nullptr},
      {"a reset local clock in 1970 takes a server in 2026", 0.0, k2026 + 10 * kDay, nullptr},
      {"a reset local clock in 1970 refuses a server in 1995", 0.0, 797'000'000.0, "is earlier than this program"},
  };
  for (const auto& each : cases) {
    const double offsetMs = (each.server - each.local) * 1000.0;
    const auto refusal = ntp::serverTimeRefusal(each.server, offsetMs, each.local);
    if (each.refusal == nullptr) {
      EXPECT_FALSE(refusal.has_value()) << each.name << ": " << refusal.value_or("");
      // A case without a refusal ends here, because the checks below dereference it.
      continue;
    }
    ASSERT_TRUE(refusal.has_value()) << each.name;
    EXPECT_TRUE(refusal->starts_with("The server's time (")) << *refusal;
    EXPECT_NE(refusal->find(each.refusal), std::string::npos) << each.name << ": " << *refusal;
    EXPECT_NE(refusal->find("the local clock is kept"), std::string::npos) << *refusal;
  }
}

TEST(NTPPacket, ARepliedTimeAtTheEdgeOfAnEraIsFarFromTheLocalClock) {
  // Sent and received in 2026; the server stamps second 1, then the last
  // instant before the turn of the era: both read as 2036, ten years ahead.
  for (const Timestamp stamp : {Timestamp{1U, 0U}, Timestamp{0xFFFF'FFFFU, 0xFFFF'FFFFU}}) {
    auto reply = goodReply();
    put(reply, 32, stamp);
    // The receive and transmit times are set alike, so the measured offset puts both about ten
    // years ahead.
    put(reply, 40, stamp);
    const auto measurement = ntp::measure(k2026, reply, k2026 + 0.02);
    // One stamp lies a second after the turn and the other just before it, so a tolerance of one
    // second covers both.
    EXPECT_NEAR(measurement.serverUnixSeconds, static_cast<double>(kEraOneUnixSeconds), 1.0);
    const auto refusal = ntp::serverTimeRefusal(measurement.serverUnixSeconds, measurement.offsetMs, k2026);
    ASSERT_TRUE(refusal.has_value()) << stamp.seconds;
    // The text stops in the middle of the seconds so that it matches both 06:28:17 and the instant
    // before 06:28:16.
    EXPECT_NE(refusal->find("2036-02-07T06:28:1"), std::string::npos) << *refusal;
  }
}

TEST(NTPPacket, MeasuresOffsetAndRoundTrip) {
  const auto reply = goodReply();
  ASSERT_TRUE(ntp::isUsableReply(reply, kSent));
  // The server's times are 1.010 s and 0.990 s ahead of the send and receive times, and their mean
  // is the 1000 ms offset. The round trip is the 21 ms that passed locally less the 1 ms spent in
  // the server, which leaves 20 ms.
  const auto measurement = ntp::measure(100.000, reply, 100.021);
  EXPECT_NEAR(measurement.offsetMs, 1000.0, 1e-3);
  EXPECT_NEAR(measurement.rttMs, 20.0, 1e-3);
  EXPECT_NEAR(measurement.serverUnixSeconds, 101.011, 1e-6);
}

TEST(NTPPacket, RefusesRepliesThatFailTheStandardChecks) {
  struct Case {
    const char* name;
    void (*spoil)(std::vector<std::uint8_t>&);
  };
  // The first byte packs the leap indicator, version and mode: 0xE4 is 11 100 100, 0x14 is 00 010
  // 100 and 0x2C is 00 101 100. Flipping the lowest bit of byte 31 changes the originate fraction
  // by a single unit, and even that must be refused.
  const Case cases[] = {
      {"47 bytes", [](auto& reply) { reply.pop_back(); }},
      {"49 bytes", [](auto& reply) { reply.push_back(0); }},
      {"leap indicator 3", [](auto& reply) { reply[0] = 0xE4; }},
      {"version 2", [](auto& reply) { reply[0] = 0x14; }},
      {"version 5", [](auto& reply) { reply[0] = 0x2C; }},
      {"client mode", [](auto& reply) { reply[0] = 0x23; }},
      {"broadcast mode", [](auto& reply) { reply[0] = 0x25; }},
      {"kiss-o'-death stratum 0", [](auto& reply) { reply[1] = 0; }},
      {"stratum 16", [](auto& reply) { reply[1] = 16; }},
      {"zero transmit time", [](auto& reply) { put(reply, 40, Timestamp{}); }},
      {"other originate time", [](auto& reply) { reply[31] ^= 1; }},
  };
  for (const auto& each : cases) {
    // A fresh reply per case keeps one defect from carrying over into the next.
    auto reply = goodReply();
    each.spoil(reply);
    EXPECT_FALSE(ntp::isUsableReply(reply, kSent)) << each.name;
  }
  auto versionThree = goodReply();
  // 0x1C is 00 011 100, version 3 in server mode. Together with stratum 15 it marks values still
  // accepted, next to the refused version 2 and stratum 16.
  versionThree[0] = 0x1C;
  versionThree[1] = 15;
  EXPECT_TRUE(ntp::isUsableReply(versionThree, kSent));
}

}  // namespace
}  // namespace zx4
