/*
 * Builds the server's HTTP and WebSocket surface by handing a router and the shared services to
 * the register function of one family after another. Paths and handlers are chosen inside the
 * families; this code settles only which families take part and in what order. Both functions run
 * straight through without catching anything, so an exception from one family leaves the earlier
 * ones registered and the later ones out.
 */
#include "api/route_families.hpp"

#include "api/audio_streams/audio_stream_routes.hpp"
#include "api/audit/audit_routes.hpp"
#include "api/buses/bus_routes.hpp"
#include "api/filesystem/filesystem_routes.hpp"
#include "api/devices/device_routes.hpp"
#include "api/engine/engine_routes.hpp"
#include "api/hw_labels/hw_label_routes.hpp"
#include "api/levels/levels_routes.hpp"
#include "api/lifecycle/boot_arm_routes.hpp"
#include "api/live/levels_channel.hpp"
#include "api/logs/log_routes.hpp"
#include "api/locations/location_routes.hpp"
#include "api/metering/metering_routes.hpp"
#include "api/monitor_jitter/monitor_jitter_routes.hpp"
#include "api/monitor_sessions/monitor_session_routes.hpp"
#include "api/monitoring/monitoring_routes.hpp"
#include "api/network/network_routes.hpp"
#include "api/ntp/ntp_routes.hpp"
#include "api/pan_law/pan_law_routes.hpp"
#include "api/recording/recording_routes.hpp"
#include "api/recording_control/recording_control_routes.hpp"
#include "api/stats/cpu_routes.hpp"
#include "api/sync/sync_routes.hpp"
#include "api/tls/tls_routes.hpp"
#include "api/track_views/track_view_routes.hpp"
#include "api/tracks/track_routes.hpp"

namespace zx4 {

// The place of a line here is the place of that family's routes in the table, so moving a line
// changes the order in which the router receives them.
void registerRouteFamilies(HTTPRouter& router, const APIServices& services) {
  registerEngineRoutes(router, services);
  registerLevelsRoutes(router, services);
  registerDeviceRoutes(router, services);
  registerMonitoringRoutes(router, services);
  registerTrackRoutes(router, services);
  registerCPURoutes(router, services);
  registerNTPRoutes(router, services);
  registerLogRoutes(router, services);
  registerLocationRoutes(router, services);
  registerTrackViewRoutes(router, services);
  registerHWLabelRoutes(router, services);
  registerBusRoutes(router, services);
  registerMonitorSessionRoutes(router, services);
  registerFilesystemRoutes(router, services);
  registerRecordingRoutes(router, services);
  registerRecordingControlRoutes(router, services);
  registerMeteringRoutes(router, services);
  registerPanLawRoutes(router, services);
  registerBootArmRoutes(router, services);
  registerMonitorJitterRoutes(router, services);
  registerSyncRoutes(router, services);
  registerTLSRoutes(router, services);
  registerNetworkRoutes(router, services);
  registerAuditRoutes(router, services);
  registerAudioStreamRoutes(router, services);
}

// Levels and audio streams have a line in both functions, because their HTTP routes and their
// WebSocket channel are registered on different routers. A family that gains a channel needs its
// second line here.
void registerWebSocketFamilies(WebSocketRouter& router, const APIServices& services) {
  registerLevelsChannel(router, services);
  registerAudioStreamChannel(router, services);
}

}  // namespace zx4
