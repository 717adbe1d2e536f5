#pragma once
// The SNTP wire format (RFC 4330): the 48-byte client request, 64-bit
// timestamps counted from 1900, the checks a server's reply must pass before
// it may move the clock, and the offset and delay of one exchange.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "common/time/time_provider.hpp"

namespace zx4::ntp {

inline constexpr std::size_t kPacketSize = 48;
// Seconds from 1900-01-01 to 1970-01-01, both UTC.
inline constexpr std::int64_t kUnixEpochInNtpSeconds = 2'208'988'800;

using Packet = std::array<std::uint8_t, kPacketSize>;

struct Timestamp {
  std::uint32_t seconds = 0;
  std::uint32_t fraction = 0;  // units of 2^-32 s

  bool isZero() const { return seconds == 0 && fraction == 0; }
  // Seconds since 1970, reading the seconds field as era 0 (1900 to 2036).
  double unixSeconds() const;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// None when `time` lies outside era 0, which a 32-bit seconds field cannot hold.
std::optional<Timestamp> timestampOf(SystemTime time);
// The 8 bytes at `offset` (seconds, then fraction, both big-endian).
Timestamp readTimestamp(std::span<const std::uint8_t> bytes, std::size_t offset);

// Leap indicator 0, version 4, mode 3 (client), every other field zero but
// the Transmit Timestamp.
Packet buildRequest(Timestamp transmit);

// True when the reply may be used: exactly 48 bytes, leap indicator not 3
// (unsynchronised server), version 3 or 4, mode 4 (server), stratum 1 to 15
// (0 is a kiss-o'-death), a non-zero Transmit Timestamp and an Originate
// Timestamp equal to the request's Transmit Timestamp (so that it answers
// this request, not an old or forged one).
bool isUsableReply(std::span<const std::uint8_t> reply, Timestamp requestTransmit);

struct Measurement {
  double serverUnixSeconds = 0;  // T3
  double offsetMs = 0;           // positive when the server is ahead
  double rttMs = 0;
};

// From the local send time T1, the reply (T2 at 32, T3 at 40) and the local
// receive time T4, all but the reply in seconds since 1970.
Measurement measure(double sentUnixSeconds, std::span<const std::uint8_t> reply, double receivedUnixSeconds);

}  // namespace zx4::ntp
