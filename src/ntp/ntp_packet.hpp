#pragma once
// The SNTP wire format (RFC 4330): the 48-byte client request, 64-bit
// timestamps counted from 1900 in eras of 2^32 seconds, the checks a server's
// reply and its time must pass before they may move the clock, and the
// offset and delay of one exchange.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/time/time_provider.hpp"

namespace zx4::ntp {

inline constexpr std::size_t kPacketSize = 48;
// Seconds from 1900-01-01 to 1970-01-01, both UTC.
inline constexpr std::int64_t kUnixEpochInNtpSeconds = 2'208'988'800;
// 2026-01-01T00:00:00Z. This program was written after it, so a clock that
// reads an earlier time is wrong: a server that does is refused, and a local
// clock that does (a machine whose real-time clock was reset to 1970 or
// 2000) reads server timestamps as if it stood at this time, so that they
// still fall in the right era.
inline constexpr std::int64_t kEarliestPossibleUnixSeconds = 1'767'225'600;
// How far a server's time may be from a local clock that is not known to be
// wrong: a year. A local clock that has been running drifts by seconds to
// days, and a machine that restores a saved time after months in storage is
// still within the year; the faults of servers lie further out: a GPS
// receiver past its week-number rollover is 19.6 years off, a server that
// stamps the last or first second of an NTP era is years off, and one whose
// clock was set to a default date decades. A take named a year wrong is
// already wrong, so nothing beyond it is taken without the operator setting
// the system clock.
inline constexpr double kLargestOffsetSeconds = 366.0 * 86'400.0;

using Packet = std::array<std::uint8_t, kPacketSize>;

struct Timestamp {
  std::uint32_t seconds = 0;
  std::uint32_t fraction = 0;  // units of 2^-32 s

  bool isZero() const { return seconds == 0 && fraction == 0; }
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// `time` on the wire: the seconds since 1900 modulo 2^32, so a time past
// 2036-02-07T06:28:16Z (the start of era 1) starts again from 0.
Timestamp timestampOf(SystemTime time);
// Seconds since 1970 of `stamp`, read in the era that puts it nearest
// `referenceUnixSeconds` (RFC 5905): within 68 years of the reference.
double unixSecondsNear(Timestamp stamp, double referenceUnixSeconds);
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
// receive time T4, all but the reply in seconds since 1970. T2 and T3 are
// read in the era nearest T1, or nearest the earliest possible time when T1
// is earlier.
Measurement measure(double sentUnixSeconds, std::span<const std::uint8_t> reply, double receivedUnixSeconds);

// None when a server's time may be adopted; otherwise the sentence that says
// why not. Refused: a time earlier than kEarliestPossibleUnixSeconds, and,
// while the local clock reads no earlier than that, an offset beyond
// kLargestOffsetSeconds. A local clock that reads earlier is known to be
// wrong, so any possible server time corrects it.
std::optional<std::string> serverTimeRefusal(double serverUnixSeconds, double offsetMs, double localUnixSeconds);

}  // namespace zx4::ntp
