#pragma once
// What a "/ws/levels" client is shown: the full state it gets first, and the
// first levels message after it (the track states).

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "server/support/http_test_client.hpp"

namespace zx4::test {

struct LevelsView {
  nlohmann::json state;
  nlohmann::json levels;

  // "0 idle · 2 armed · 0 rec"
  nlohmann::json activity() const {
    return state.value(nlohmann::json::json_pointer("/activity/tracks/described"), nlohmann::json());
  }
  // Whether a track of the levels message (which has those whose slot is
  // active) shows state 2 or 3.
  bool anyTrackRecording() const {
    for (const auto& track : levels["tracks"]) {
      if (track.value("trackState", 0) >= 2) return true;
    }
    return false;
  }
};

inline std::optional<LevelsView> levelsView(const std::string& host, unsigned short port) {
  WebSocketTestClient socket(host, port);
  if (!socket.open("/ws/levels")) return std::nullopt;
  LevelsView view;
  while (const auto text = socket.read(std::chrono::seconds(10))) {
    auto message = nlohmann::json::parse(*text, nullptr, false);
    if (!message.is_object()) continue;
    const std::string type = message.value("type", "");
    if (type == "state" && view.state.is_null()) view.state = std::move(message);
    if (type == "levels" && !view.state.is_null() && message.contains("tracks")) {
      view.levels = std::move(message);
      return view;
    }
  }
  return std::nullopt;
}

}  // namespace zx4::test
