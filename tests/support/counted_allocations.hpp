#pragma once

// Counts the global operator new calls made between a start and a stop. Only
// in a test binary that links counted_allocations.cpp, which replaces the
// global allocation functions: such a suite is an executable of its own.

namespace zx4::test {

void startCountingAllocations();

// Stops counting; returns how many allocations were made since the start.
long stopCountingAllocations();

}  // namespace zx4::test
