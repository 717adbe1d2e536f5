#pragma once

#include <chrono>
#include <set>
#include <string>

namespace zx4::fixture {

using Files = std::set<std::string>;

}  // namespace zx4::fixture
