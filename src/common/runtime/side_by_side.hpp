#pragma once
// Two operations of one strand that wait on different things (a file being
// opened, another file being saved) run side by side instead of one after
// the other; the caller resumes once both have ended.

#include <boost/asio/awaitable.hpp>

#include <vector>

namespace zx4 {

// `beside` starts on the caller's executor when `first` first waits. The
// caller resumes after both have ended, whichever fails: `first`'s failure
// is rethrown, else `beside`'s.
boost::asio::awaitable<void> sideBySide(boost::asio::awaitable<void> first, boost::asio::awaitable<void> beside);

// Every operation starts on the caller's executor at once; the caller
// resumes after all have ended, with the first failure (in the given order)
// rethrown.
boost::asio::awaitable<void> allSideBySide(std::vector<boost::asio::awaitable<void>> operations);

}  // namespace zx4
