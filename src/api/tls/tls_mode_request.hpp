#pragma once
// The body of PUT "/api/tls/mode": a JSON object whose "mode" is exactly
// "auto", "provided" or "off" (other keys are ignored), at most 1,024 bytes.
// Anything else gets the one fixed refusal.

#include <cstddef>
#include <optional>
#include <string_view>

#include "server/http_message.hpp"
#include "tls/tls_installation.hpp"

namespace zx4 {

inline constexpr std::size_t kTlsModeBodyLimit = 1'024;
inline constexpr std::string_view kTlsModeRefusal = "Expected a 'mode' field, one of: auto, provided, off";

// None for a body that is too long, not JSON, not an object, or that names
// no mode.
std::optional<TLSInstallation::Mode> decodeTlsModeRequest(HTTPRequest& request);

}  // namespace zx4
