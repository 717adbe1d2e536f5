#pragma once
// The blocking pool of settings stores built outside a Runtime: their file
// work runs there while the test's own context waits for it.

#include "common/runtime/blocking_pool.hpp"

namespace zx4::test {

inline BlockingPool& storePool() {
  static BlockingPool pool(2);
  return pool;
}

}  // namespace zx4::test
