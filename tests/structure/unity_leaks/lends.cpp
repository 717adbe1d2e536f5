// Brings in names at namespace scope, which a unity batch keeps in force for
// the sources after this one.
#include "shared.hpp"

namespace zx4 {
namespace {

using fixture::Files;
using namespace std::chrono_literals;

}  // namespace
}  // namespace zx4
