// The SNTP request, the timestamps and the checks that keep bad replies from
// moving the clock.

#include "ntp/ntp_packet.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace zx4 {
namespace {

using ntp::Timestamp;

Timestamp unixTimestamp(double unixSeconds) {
  const double ntpSeconds = unixSeconds + static_cast<double>(ntp::kUnixEpochInNtpSeconds);
  const auto whole = static_cast<std::uint32_t>(ntpSeconds);
  return Timestamp{whole, static_cast<std::uint32_t>((ntpSeconds - whole) * 4'294'967'296.0)};
}

void put(std::vector<std::uint8_t>& bytes, std::size_t offset, Timestamp stamp) {
  for (int byte = 0; byte < 4; ++byte) {
    bytes[offset + byte] = static_cast<std::uint8_t>(stamp.seconds >> (24 - 8 * byte));
    bytes[offset + 4 + byte] = static_cast<std::uint8_t>(stamp.fraction >> (24 - 8 * byte));
  }
}

const Timestamp kSent = unixTimestamp(100.0);

std::vector<std::uint8_t> goodReply() {
  std::vector<std::uint8_t> reply(48, 0);
  reply[0] = 0x24;
  reply[1] = 2;
  put(reply, 24, kSent);
  put(reply, 32, unixTimestamp(101.010));
  put(reply, 40, unixTimestamp(101.011));
  return reply;
}

TEST(NtpPacket, RequestCarriesItsSendTimeAfterTheClientHeader) {
  const auto stamp = ntp::timestampOf(SystemTime(std::chrono::milliseconds(500)));
  ASSERT_TRUE(stamp.has_value());
  const auto request = ntp::buildRequest(*stamp);
  EXPECT_EQ(request[0], 0x23);
  EXPECT_EQ(ntp::readTimestamp(request, 40), (Timestamp{2'208'988'800U, 2'147'483'648U}));
  for (std::size_t index = 1; index < 40; ++index) EXPECT_EQ(request[index], 0) << index;
}

TEST(NtpPacket, TimesOutsideTheFirstEraHaveNoTimestamp) {
  EXPECT_FALSE(ntp::timestampOf(SystemTime(std::chrono::seconds(4'294'967'296LL - 2'208'988'800LL))).has_value());
  EXPECT_TRUE(ntp::timestampOf(SystemTime(std::chrono::seconds(4'294'967'295LL - 2'208'988'800LL))).has_value());
}

TEST(NtpPacket, MeasuresOffsetAndRoundTrip) {
  const auto reply = goodReply();
  ASSERT_TRUE(ntp::isUsableReply(reply, kSent));
  const auto measurement = ntp::measure(100.000, reply, 100.021);
  EXPECT_NEAR(measurement.offsetMs, 1000.0, 1e-3);
  EXPECT_NEAR(measurement.rttMs, 20.0, 1e-3);
  EXPECT_NEAR(measurement.serverUnixSeconds, 101.011, 1e-6);
}

TEST(NtpPacket, RefusesRepliesThatFailTheStandardChecks) {
  struct Case {
    const char* name;
    void (*spoil)(std::vector<std::uint8_t>&);
  };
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
    auto reply = goodReply();
    each.spoil(reply);
    EXPECT_FALSE(ntp::isUsableReply(reply, kSent)) << each.name;
  }
  auto versionThree = goodReply();
  versionThree[0] = 0x1C;
  versionThree[1] = 15;
  EXPECT_TRUE(ntp::isUsableReply(versionThree, kSent));
}

}  // namespace
}  // namespace zx4
