#include "common/text/long_text.hpp"

namespace zx4 {

std::string cutLongText(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  std::size_t kept = maxBytes;
  // Back to the start of the character the cut falls in (at most three
  // continuation bytes), so the kept part stays whole UTF-8.
  for (int step = 0; step < 3 && kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80; ++step) --kept;
  std::string cut(text.substr(0, kept));
  cut += "[cut from " + std::to_string(text.size()) + " bytes]";
  return cut;
}

}  // namespace zx4
