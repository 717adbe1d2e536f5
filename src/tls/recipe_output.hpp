#pragma once
// What the certificate recipe printed, made safe to log: private key blocks
// are cut out before anything else sees the text.

#include <string>
#include <string_view>

namespace zx4 {

// `output` without the lines of any block from a "-----BEGIN ... PRIVATE
// KEY-----" line to its END line (both included), each block replaced by
// one line saying it was withheld. A block that never ends withholds the
// rest of the output.
std::string withoutKeyMaterial(std::string_view output);

// The last five non-empty lines of `output` joined with " | ", key material
// withheld first.
std::string recipeOutputDigest(std::string_view output);

}  // namespace zx4
