#pragma once
// What a record keeps of a long text. Names have no length limit beyond a
// request's body, and records repeat them at every change: a record keeps
// the head of each long text and says how long it was, so that no client
// fills a disk, or the memory of a log, with the texts it sends.

#include <cstddef>
#include <string>
#include <string_view>

namespace zx4 {

// `text` when it holds at most `maxBytes` bytes; otherwise its first bytes,
// at most `maxBytes` of them and whole characters (UTF-8), followed by
// "[cut from <length> bytes]".
std::string cutLongText(std::string_view text, std::size_t maxBytes);

}  // namespace zx4
