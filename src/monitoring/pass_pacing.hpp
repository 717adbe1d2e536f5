#pragma once
// When the distribution reads the rings and when it sends. Reading and
// encoding a chunk is cheap; sending costs every listener a socket write and
// a wake-up, whatever it carries. So each chunk is read and encoded in a
// pass of its own as soon as it is complete (a pass is one chunk's work),
// and every second such pass also hands the pair to the sockets: one write
// per two frames per listener.
//
// The render callback completes chunks at a steady pace, so once a look has
// found a chunk just after it became complete, the next one is due a chunk
// period later; the look is set a little earlier than that each time
// (kLead), and if it finds nothing it looks again every kPoll until the
// chunk is there. Each look costs a timer and a wake-up: with kLead small
// beside kPoll, several chunks in a row are found at the first look before
// the looks have crept ahead of the chunks and one misses (about 1.2 looks
// a chunk). The first chunk of a pair therefore waits about one chunk
// period before it is sent (held encoded, not in the ring), the second less
// than kPoll.
//
// The render callback writes the listened streams' rings one after the
// other, so a look can come while it is between them: some streams have the
// new chunk, the rest get it microseconds later. That look sets the next
// chunk's look as usual, and since a stream is behind it looks again after
// kPoll for the rest of the cycle and leaves the sending to that look, so
// that every stream still sends its two chunks together. A look that finds
// chunks though the pace ring was not written since the look before found
// what an earlier cycle left (the rest of a cycle, a backlog): it keeps the
// schedule the last written cycle set. Counted as the next chunk arriving
// early, such a chunk would set every later look just before its chunk, a
// period late, until the looks had crept back past the callback.
//
// The chunk period follows the rate at which a ring is written, measured
// over a few seconds, so any sample rate and buffer size keeps its pace. A
// lone chunk is sent once it has waited a whole period (the audio is not
// flowing at full pace); with nothing waiting for a while the looks slow
// down to one per chunk period. Pure arithmetic on the times it is given,
// so tests step it on a clock of their own.

#include <chrono>
#include <cstdint>
#include <optional>

namespace zx4 {

class PassPacing {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint64_t kChunksPerSend = 2;
  static constexpr std::chrono::microseconds kPoll{500};
  static constexpr std::chrono::microseconds kLead{100};
  static constexpr std::chrono::seconds kRateWindow{2};

  // What one look at the rings found.
  struct Look {
    Clock::time_point now;
    std::uint64_t chunksWaiting = 0;  // the most whole chunks any listened stream holds in its ring
    const void* ring = nullptr;       // a listened stream's ring, to measure the pace on
    std::uint64_t ringWritten = 0;    // samples written to it so far
    std::uint64_t chunksUnsent = 0;   // the most any stream has not sent: whole in its ring or held encoded
    bool streamBehind = false;        // a listened stream has fewer chunks unsent than another
  };

  // What the look does: nothing, read and encode the waiting chunks and hold
  // them, or read and encode them and send everything held.
  enum class Step { wait, encode, encodeAndSend };

  PassPacing(std::uint32_t chunkSamples, double samplesPerSecond);

  // What this look does; sets the next look.
  Step decide(const Look& look);
  Clock::time_point nextLook() const { return next_; }
  Clock::duration chunkPeriod() const;

 private:
  void measureRate(const Look& look);
  bool ringWrittenSince(const Look& look);
  void scheduleNextChunk(const Look& look);
  Clock::time_point dueOrPoll(Clock::time_point now) const;

  std::uint32_t chunkSamples_;
  double samplesPerSecond_;
  const void* rateRing_ = nullptr;
  std::uint64_t rateMarkWritten_ = 0;
  Clock::time_point rateMarkTime_{};
  const void* lastRing_ = nullptr;  // the pace ring and its written samples at the last look
  std::uint64_t lastWritten_ = 0;
  Clock::time_point next_{};  // the time the current look was set for; epoch before the first
  Clock::time_point due_{};   // the look the last written cycle set for the next chunk
  std::optional<Clock::time_point> waitingSince_;  // the first look that found a chunk not yet sent
  Clock::time_point lastFound_{};
};

}  // namespace zx4
