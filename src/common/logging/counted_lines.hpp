#pragma once
// A failure that repeats is logged once, then as a count: the counts worth a
// line of their own are 10, 100, 1000, ...

namespace zx4 {

inline bool countWorthALine(int count) {
  if (count < 10) return false;
  while (count % 10 == 0) count /= 10;
  return count == 1;
}

}  // namespace zx4
