#pragma once
// The opens and closes of JACK clients under way in this process. libjack can
// be left holding its locks (by a JACK client of another process that died
// inside the library's metadata database, or by a thread of this one), and a
// call then never returns. So each call is on record while it runs: the watch
// of its server tells how long the oldest has waited, and hears of every call
// that starts or ends for its server.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zx4::platform {

enum class JackCallKind { open, close };

struct JackCallRecord {
  JackCallKind kind = JackCallKind::open;
  std::chrono::steady_clock::time_point since;
};

// On record while it lives.
class JackCallOnRecord {
 public:
  JackCallOnRecord(JackCallKind kind, const std::string& serverName);
  ~JackCallOnRecord();
  JackCallOnRecord(const JackCallOnRecord&) = delete;
  JackCallOnRecord& operator=(const JackCallOnRecord&) = delete;

 private:
  std::uint64_t id_;
};

// The call for the server that has been under way longest, if any.
std::optional<JackCallRecord> oldestJackCall(const std::string& serverName);

// Noted once the ordered shutdown stops the engine: a call under way from
// then on is not waited for beyond the shutdown's bound, and ends with the
// process.
void noteProcessEnding();
bool processEnding();

// From now until the subscription ends, `byte` is written to `wakeFd` (a
// non-blocking pipe) whenever a call for the server starts or ends.
std::uint64_t wakeOnJackCalls(const std::string& serverName, int wakeFd, char byte);
void stopWakingOnJackCalls(std::uint64_t subscription);

}  // namespace zx4::platform
