/*
 * Takes the day in auditFile()'s file name from AuditLogger, afresh each call.
 */
#include "server/support/server_fixture.hpp"

#include "server/audit_logger.hpp"

namespace zx4::test {

std::string ServerFixture::auditDay() { return AuditLogger::dayKey(std::chrono::system_clock::now()); }

}  // namespace zx4::test
