#pragma once
// Two operations of one strand that wait on different things (a file being
// opened, another file being saved) run side by side instead of one after
// the other; the caller resumes once both have ended.

#include <boost/asio/awaitable.hpp>

namespace zx4 {

// `beside` starts on the caller's executor when `first` first waits. The
// caller resumes after both have ended, whichever fails: `first`'s failure
// is rethrown, else `beside`'s.
boost::asio::awaitable<void> sideBySide(boost::asio::awaitable<void> first, boost::asio::awaitable<void> beside);

}  // namespace zx4
