#pragma once
// What the route families use, built once by the server's run and handed to
// every family's registration. A family takes what it needs from here and
// nothing from elsewhere; a service that a new family needs is added here
// and filled in by the server's run.
//
// Everything named here lives on the control strand, apart from the
// blocking pool, the audio hardware, the audit logger, the log ring and the
// TLS ledgers, which any thread may call.

#include <memory>

#include "api/answer_pool.hpp"
#include "common/process/version_info.hpp"

namespace zx4 {

class AuditLogger;
class BlockingPool;
class BusService;
class BusStore;
class BusStreamRegistry;
class HWLabelService;
class HWLabelStore;
class LogBuffer;
class LocationStore;
class NamingService;
class NTPService;
class OutputUnitService;
class RecordingService;
class SessionRegistry;
class SettingsService;
class ShutdownRequester;
class StateHub;
class StatusService;
class TrackService;
class TrackViewStore;
struct TLSLedgers;

namespace platform {
class AudioHardware;
}

struct APIServices {
  // The engine, seen through one face per concern (engine/services/), and
  // the live state it pushes to clients.
  std::shared_ptr<TrackService> tracks;
  std::shared_ptr<RecordingService> recording;
  std::shared_ptr<SettingsService> settings;
  std::shared_ptr<NamingService> naming;
  std::shared_ptr<StatusService> status;
  std::shared_ptr<OutputUnitService> outputUnit;
  std::shared_ptr<StateHub> stateHub;
  // The stores of ~/.zx4 that no service wraps.
  std::shared_ptr<BusStore> busStore;
  std::shared_ptr<HWLabelStore> hwLabelStore;
  std::shared_ptr<TrackViewStore> trackViewStore;
  std::shared_ptr<LocationStore> locationStore;
  // The domain services.
  std::shared_ptr<BusService> busService;
  std::shared_ptr<HWLabelService> hwLabelService;
  std::shared_ptr<SessionRegistry> sessionRegistry;
  std::shared_ptr<BusStreamRegistry> streamRegistry;
  std::shared_ptr<NTPService> ntp;
  // What the TLS start-up decided and what an operator changed since.
  std::shared_ptr<TLSLedgers> tls;
  // The server's and the process's own.
  std::shared_ptr<AuditLogger> auditLogger;
  BlockingPool* blockingPool = nullptr;
  AnswerPool answerPool;
  // The process's audio hardware, which the device routes read.
  std::shared_ptr<platform::AudioHardware> hardware;
  // The log ring of the process's log sinks (any thread may append).
  LogBuffer* logRing = nullptr;
  std::shared_ptr<ShutdownRequester> lifecycle;
  // Which build runs, read once at start.
  VersionInfo version;
};

}  // namespace zx4
