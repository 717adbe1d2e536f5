#pragma once
// What the status, levels and statistics routes use of the engine: its
// status, meters and diagnostics as they stand, the render core's timing
// counters read through a view, their resets, and what the process
// lifecycle records for the status. The engine implements it on the control
// strand.

#include <boost/asio/awaitable.hpp>

#include "common/machine_report.hpp"
#include "engine/health/engine_stop_reason.hpp"
#include "engine/status/engine_diagnostics.hpp"
#include "engine/status/engine_status.hpp"
#include "engine/status/lifecycle_reports.hpp"
#include "engine/status/metering_snapshot.hpp"
#include "engine/status/process_cpu_sampler.hpp"
#include "render/render_state_view.hpp"

namespace zx4 {

class StatusService {
 public:
  virtual ~StatusService() = default;

  virtual EngineStatus getEngineStatus() = 0;
  // Whether the engine runs, and why it last stopped (the restart verdict's
  // standing), without gathering the whole status.
  virtual bool running() const = 0;
  virtual EngineStopReason lastStopReason() const = 0;
  virtual MeteringSnapshot getMeteringSnapshot() = 0;
  virtual EngineDiagnostics getDiagnostics() const = 0;
  // A fresh sighting of the input device, then the activity report; true
  // when the report was handed to the clients.
  virtual boost::asio::awaitable<bool> refreshActivity() = 0;

  // What the routes read of the render core: loads only.
  virtual render::RenderStateView renderView() const = 0;
  virtual ProcessCPUSampler& processCPUSampler() = 0;
  // The statistics reset: the longest callback, the overrun count, the
  // memory peak and the process CPU sampler (absent until two samples again).
  virtual void resetPerformanceStatistics() = 0;
  // The diagnostics reset: the longest callback, the overrun count, the
  // jitter maximum, the gap, overload and render-error counts, the last
  // render status and the diagnostics windows.
  virtual void resetDiagnostics() = 0;

  // What the process lifecycle records for the status as it learns it.
  virtual LifecycleReports& lifecycleReports() = 0;
  // The conditions of the machine the operator must act on: the TLS ones
  // the lifecycle recorded, then each audio server whose client library
  // does not answer.
  virtual MachineReport machineReport() const = 0;
};

}  // namespace zx4
