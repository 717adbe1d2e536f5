/*
 * Converts between system time and NTP timestamps, builds the request, and judges and measures the
 * reply. The order of calls matters: readTimestamp and measure index into the bytes without a size
 * check of their own, so a reply has to pass isUsableReply first. The results of measure then go
 * to serverTimeRefusal, which decides whether the time may be adopted. Whole seconds are 64-bit
 * integers and are cut to 32 bits only for the wire format.
 */
#include "ntp/ntp_packet.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "common/json/json_helpers.hpp"

namespace zx4::ntp {
namespace {

constexpr double kFractionUnit = 4'294'967'296.0;  // 2^32
constexpr std::size_t kReceiveOffset = 32;
constexpr std::size_t kOriginateOffset = 24;
constexpr std::size_t kTransmitOffset = 40;

std::uint32_t readWord(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // Each byte is widened before the shift: left alone it would promote to a signed int, which
  // cannot hold 0x80 shifted by 24.
  return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
         (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

void writeWord(Packet& packet, std::size_t offset, std::uint32_t word) {
  packet[offset] = static_cast<std::uint8_t>(word >> 24);
  packet[offset + 1] = static_cast<std::uint8_t>(word >> 16);
  packet[offset + 2] = static_cast<std::uint8_t>(word >> 8);
  packet[offset + 3] = static_cast<std::uint8_t>(word);
}

}  // namespace

Timestamp timestampOf(SystemTime time) {
  const auto sinceUnix = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  // Rounds down for times before 1970 so that the remainder is never negative: -0.5 s becomes -1
  // whole second and 500'000'000 ns.
  const std::int64_t wholeUnix = sinceUnix >= 0 ? sinceUnix / 1'000'000'000 : (sinceUnix - 999'999'999) / 1'000'000'000;
  const std::int64_t nanoseconds = sinceUnix - wholeUnix * 1'000'000'000;
  const std::int64_t whole = wholeUnix + kUnixEpochInNtpSeconds;
  // The nanoseconds stay below 2^30, so the shift fits in 64 bits; half a second gives 2^31.
  const auto fraction = static_cast<std::uint32_t>((static_cast<std::uint64_t>(nanoseconds) << 32) / 1'000'000'000);
  // The conversion keeps the low 32 bits, which is the seconds field in
  // whichever era `time` lies.
  return Timestamp{static_cast<std::uint32_t>(whole), fraction};
}

double unixSecondsNear(Timestamp stamp, double referenceUnixSeconds) {
  const auto reference = static_cast<std::int64_t>(std::floor(referenceUnixSeconds)) + kUnixEpochInNtpSeconds;
  // The seconds field less the reference's, as a signed 32-bit difference:
  // the era that lies within 2^31 seconds of the reference.
  const auto difference = static_cast<std::int32_t>(stamp.seconds - static_cast<std::uint32_t>(reference));
  // With a reference of 4'294'967'290 and a stamp of 4, the difference is 10 and the sum
  // 4'294'967'300, which is second 4 of the next era.
  const std::int64_t whole = reference + difference - kUnixEpochInNtpSeconds;
  return static_cast<double>(whole) + static_cast<double>(stamp.fraction) / kFractionUnit;
}

Timestamp readTimestamp(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return Timestamp{readWord(bytes, offset), readWord(bytes, offset + 4)};
}

Packet buildRequest(Timestamp transmit) {
  Packet packet{};
  // Binary 00 100 011: leap indicator, version and mode packed into one byte, the layout that
  // isUsableReply takes apart.
  packet[0] = 0x23;
  writeWord(packet, kTransmitOffset, transmit.seconds);
  writeWord(packet, kTransmitOffset + 4, transmit.fraction);
  return packet;
}

bool isUsableReply(std::span<const std::uint8_t> reply, Timestamp requestTransmit) {
  // Has to come first, because the reads below reach up to byte 47.
  if (reply.size() != kPacketSize) return false;
  const unsigned leap = reply[0] >> 6;
  const unsigned version = (reply[0] >> 3) & 0x7;
  const unsigned mode = reply[0] & 0x7;
  const unsigned stratum = reply[1];
  if (leap == 3 || (version != 3 && version != 4) || mode != 4) return false;
  if (stratum < 1 || stratum > 15) return false;
  if (readTimestamp(reply, kTransmitOffset).isZero()) return false;
  return readTimestamp(reply, kOriginateOffset) == requestTransmit;
}

Measurement measure(double sentUnixSeconds, std::span<const std::uint8_t> reply, double receivedUnixSeconds) {
  // The raised reference only picks the era; the arithmetic below uses the local send time as it
  // was read.
  const double reference = std::max(sentUnixSeconds, static_cast<double>(kEarliestPossibleUnixSeconds));
  const double received = unixSecondsNear(readTimestamp(reply, kReceiveOffset), reference);
  const double transmitted = unixSecondsNear(readTimestamp(reply, kTransmitOffset), reference);
  Measurement measurement;
  measurement.serverUnixSeconds = transmitted;
  // Averaging the two differences cancels the network delay when both directions take equally
  // long. Sent at 0 s, received and answered by the server at 5.1 and back at 0.2, the offset is
  // (5.1 + 4.9) / 2 = 5 s, or 5000 ms, and the round trip 200 ms.
  measurement.offsetMs = ((received - sentUnixSeconds) + (transmitted - receivedUnixSeconds)) / 2.0 * 1000.0;
  measurement.rttMs = ((receivedUnixSeconds - sentUnixSeconds) - (transmitted - received)) * 1000.0;
  return measurement;
}

std::optional<std::string> serverTimeRefusal(double serverUnixSeconds, double offsetMs, double localUnixSeconds) {
  const auto earliest = static_cast<double>(kEarliestPossibleUnixSeconds);
  const auto shown = [serverUnixSeconds] {
    const auto since = std::chrono::duration_cast<SystemTime::duration>(std::chrono::duration<double>(serverUnixSeconds));
    return "The server's time (" + JSONHelpers::iso8601(SystemTime(since)) + ")";
  };
  if (!(serverUnixSeconds >= earliest)) {
    return shown() + " is earlier than this program was written; the local clock is kept. Check the server.";
  }
  // The limit comes to 31'622'400'000 ms in either direction, and an offset of exactly that
  // passes.
  if (localUnixSeconds >= earliest && !(std::abs(offsetMs) <= kLargestOffsetSeconds * 1000.0)) {
    return shown() +
           " is more than a year away from the local clock; the local clock is kept. Check the server, or set "
           "the system clock if it is the one that is wrong.";
  }
  return std::nullopt;
}

}  // namespace zx4::ntp
