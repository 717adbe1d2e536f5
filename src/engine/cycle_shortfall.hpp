#pragma once
// Whether an audio server runs the engine's cycles as often as the run
// needs: the whole-run watch (run_cycle_watch.cpp) looks at the callbacks
// counted so far every little while, and this judges the looks. The span
// judged is the last kJudgedOver at least; a run whose client ran none, or
// fewer than a quarter of the callbacks its rate and buffer size call for,
// over that span is short of cycles. A short freeze or one slow look leaves
// most of the span full, and so is not. Until the first cycle the span is
// the wait for it; once it came, the rate is judged from there, so that a
// first cycle that is slow to come on a busy machine does not count as a
// shortfall. The times are the caller's (the steady clock), so that a test
// can step them.

#include <chrono>
#include <cstdint>
#include <deque>

namespace zx4 {

class CycleShortfall {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kJudgedOver{3};

  struct Verdict {
    bool judged = false;  // a span of kJudgedOver at least lies behind the look
    std::uint64_t ran = 0;
    std::uint64_t expected = 0;  // at the rate asked for
    double seconds = 0;
    bool shortOfCycles() const { return judged && (ran == 0 || ran * 4 < expected); }
  };

  // A look: `callbacks` counted so far at `now`, `expectedHz` callbacks a
  // second expected (0 when not known: then only a span without any counts).
  Verdict look(Clock::time_point now, std::uint64_t callbacks, double expectedHz);
  // The judgement begins again from the next look (a client opened again).
  void restart();
  // The cycles' size changed: the callbacks a second the span calls for are
  // those of the new size, which a span of the old one's would fall short
  // of where the size shrank. The span begins again from the next look.
  void sizeChanged();

 private:
  struct Look {
    Clock::time_point at;
    std::uint64_t callbacks = 0;
  };
  std::deque<Look> looks_;
  bool cycled_ = false;
};

}  // namespace zx4
