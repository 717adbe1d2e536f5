// Uses what lends.cpp brings in without bringing it in itself: it compiles
// only after lends.cpp in a unity batch.
#include "shared.hpp"

namespace zx4 {
namespace {

Files seen() { return Files{}; }
const auto kWait = 5ms;

}  // namespace
}  // namespace zx4
