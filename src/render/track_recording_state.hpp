#pragma once
// A track's recording state: one set of values for the engine's track table,
// the render core's slot and the answers clients read (they are the numbers
// clients send and see, so they never change).

#include <cstdint>

namespace zx4 {

namespace TrackRecordingState {
inline constexpr std::uint32_t idle = 0;
inline constexpr std::uint32_t armed = 1;            // waits for the threshold gate
inline constexpr std::uint32_t recording = 2;        // opened by the gate
inline constexpr std::uint32_t manualRecording = 3;

// Opened by the gate or by hand.
inline constexpr bool isRecording(std::uint32_t state) { return state == recording || state == manualRecording; }
}  // namespace TrackRecordingState

}  // namespace zx4
