#include "engine/cycle_shortfall.hpp"

namespace zx4 {

CycleShortfall::Verdict CycleShortfall::look(Clock::time_point now, std::uint64_t callbacks, double expectedHz) {
  // A count that went back belongs to another start of the counters.
  if (!looks_.empty() && callbacks < looks_.back().callbacks) restart();
  if (!cycled_ && !looks_.empty() && callbacks != looks_.front().callbacks) {
    cycled_ = true;
    looks_.clear();
  }
  looks_.push_back({now, callbacks});
  // The span starts at the latest look that is kJudgedOver old or older.
  while (looks_.size() > 1 && now - looks_[1].at >= kJudgedOver) looks_.pop_front();
  const Look& from = looks_.front();
  if (now - from.at < kJudgedOver) return {};
  Verdict verdict;
  verdict.judged = true;
  verdict.ran = callbacks - from.callbacks;
  verdict.seconds = std::chrono::duration<double>(now - from.at).count();
  verdict.expected = expectedHz > 0 ? static_cast<std::uint64_t>(verdict.seconds * expectedHz) : 0;
  return verdict;
}

void CycleShortfall::sizeChanged() { looks_.clear(); }

void CycleShortfall::restart() {
  looks_.clear();
  cycled_ = false;
}

}  // namespace zx4
