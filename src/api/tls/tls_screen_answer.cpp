/*
 * Combines the declaration on disk with the recorded service report into the text of the TLS
 * screen.
 */
#include "api/tls/tls_screen_answer.hpp"

#include "api/tls/tls_screen_json.hpp"
#include "common/paths.hpp"
#include "common/runtime/blocking_pool.hpp"
#include "tls/tls_declaration.hpp"
#include "tls/tls_screen_report.hpp"
#include "tls/tls_service_ledger.hpp"

namespace zx4 {

boost::asio::awaitable<std::string> tlsScreenText(BlockingPool& pool, const TLSServiceLedger& ledger) {
  auto read = [] { return loadTlsDeclaration(tlsDeclarationPath(paths::stateDirectory())); };
  // The file is read on the pool so that the calling thread is not blocked. The ledger is a
  // reference used after this wait, so it must stay valid until then.
  const DeclaredInstallation declared = co_await pool.run(std::move(read));
  const TLSServiceReport served = ledger.report();
  co_return JSONSerializer::serializeTlsScreen(TLSScreenReport::assemble(declared, served));
}

}  // namespace zx4
