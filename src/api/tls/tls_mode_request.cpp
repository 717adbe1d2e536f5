/*
 * Reduces a request body to a mode or to none, so the caller needs a single refusal for whatever
 * made it unusable.
 */
#include "api/tls/tls_mode_request.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace zx4 {

std::optional<TLSInstallation::Mode> decodeTlsModeRequest(HTTPRequest& request) {
  std::string_view body;
  try {
    body = request.body();
  } catch (const std::exception&) {
    return std::nullopt;  // longer than the limit
  }
  // With exceptions off, malformed or empty text gives a discarded value, which is not an object
  // and is refused below.
  const auto document = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;
  const auto mode = document.find("mode");
  if (mode == document.end() || !mode->is_string()) return std::nullopt;
  return tlsModeFromText(mode->get_ref<const std::string&>());
}

}  // namespace zx4
