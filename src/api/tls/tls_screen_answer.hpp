#pragma once
// The TLS screen as an answer, built afresh for every request: the
// declaration as it is on disk now (read on the blocking pool), and the
// report the start-up recorded, copied from its ledger.

#include <boost/asio/awaitable.hpp>
#include <string>

namespace zx4 {

class BlockingPool;

// The screen's JSON text for this process's own state directory.
boost::asio::awaitable<std::string> tlsScreenText(BlockingPool& pool);

}  // namespace zx4
