#pragma once
// The TLS screen as an answer, built afresh for every request: the
// declaration as it is on disk now (read on the blocking pool), and the
// report the start-up recorded, copied from its ledger.

#include <boost/asio/awaitable.hpp>
#include <string>

namespace zx4 {

class BlockingPool;
class TLSServiceLedger;

// The screen's JSON text for this process's own state directory, with the
// report `served` holds.
boost::asio::awaitable<std::string> tlsScreenText(BlockingPool& pool, const TLSServiceLedger& served);

}  // namespace zx4
