// Brings in, or declares, each name it uses: it compiles alone.
#include "shared.hpp"

namespace zx4 {
namespace {

using fixture::Files;
using std::chrono::milliseconds;

Files seen() { return Files{}; }
const auto kWait = milliseconds(5);

}  // namespace
}  // namespace zx4

namespace zx4::fixture {

Files inTheNamespaceThatDeclaresIt() { return {}; }

}  // namespace zx4::fixture
