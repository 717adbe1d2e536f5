#pragma once
// The engine operations behind the metering, pan-law and monitor-jitter
// settings routes: each adopts its field into the engine's copy of the global
// settings, writes what the audio thread reads, and saves the file. A save
// that fails puts the previous field (and render state) back and throws the
// store's error, so memory, render state, file and clients never disagree.

#include <boost/asio/awaitable.hpp>

#include "render/render_settings.hpp"
#include "settings/global_settings.hpp"

namespace zx4 {

class AudioEngine;

boost::asio::awaitable<void> updateMeteringSettings(AudioEngine& engine, MeteringSettings settings);
boost::asio::awaitable<void> updatePanLaw(AudioEngine& engine, PanLaw law);
boost::asio::awaitable<void> updateMonitorJitter(AudioEngine& engine, MonitorJitterSettings settings);

// The render core's meter constants and pan-law mode for `settings`. A time
// or rate that is not a positive finite number (a stored file may hold one)
// gives the default's in its place: a zero or negative integration or
// release time would turn every meter into NaN or infinity.
render::MeterConstants meterConstantsOf(const GlobalSettings& settings);

}  // namespace zx4
