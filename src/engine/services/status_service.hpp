#pragma once
// What the status, levels and statistics routes use of the engine: its
// status, meters and diagnostics as they stand, the render state's timing
// counters with the samplers the resets clear, and what the process
// lifecycle records for the status. The engine implements it on the control
// strand.

#include <boost/asio/awaitable.hpp>

#include "engine/health/diagnostics_window.hpp"
#include "engine/status/engine_diagnostics.hpp"
#include "engine/status/engine_status.hpp"
#include "engine/status/lifecycle_reports.hpp"
#include "engine/status/metering_snapshot.hpp"
#include "engine/status/process_cpu_sampler.hpp"
#include "render/render_state_wrapper.hpp"

namespace zx4 {

class StatusService {
 public:
  virtual ~StatusService() = default;

  virtual EngineStatus getEngineStatus() = 0;
  virtual MeteringSnapshot getMeteringSnapshot() = 0;
  virtual EngineDiagnostics getDiagnostics() const = 0;
  // A fresh sighting of the input device, then the activity report; true
  // when the report was handed to the clients.
  virtual boost::asio::awaitable<bool> refreshActivity() = 0;

  // The counters the audio thread writes, and the samplers the statistics
  // and diagnostics resets clear.
  virtual render::RenderStateWrapper& renderState() = 0;
  virtual const render::RenderStateWrapper& renderState() const = 0;
  virtual ProcessCPUSampler& processCPUSampler() = 0;
  virtual DiagnosticsWindow& diagnosticsWindow() = 0;

  // What the process lifecycle records for the status as it learns it.
  virtual LifecycleReports& lifecycleReports() = 0;
};

}  // namespace zx4
