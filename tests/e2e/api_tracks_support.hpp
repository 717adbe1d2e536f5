#pragma once
// What the track route suites share: a server with a levels client, tracks
// made through the API, the text of a default track, track 1 as the server
// answers it, and the check that a refused request pushed nothing.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/api_server.hpp"

namespace zx4 {

class APITracksTest : public test::APIServerTest {
 protected:
  // Creates tracks 1 to `count` (on a server with none yet).
  void createTracks(int count) {
    for (int id = 1; id <= count; ++id) {
      ASSERT_EQ(server_.request("POST", "/api/tracks/create").status, 201) << id;
    }
  }

  // Tracks 1 to `count` hear inputs 1 to `count` of the simulated interface
  // (the sine is on input 1).
  void createTracksOnInputs(int count) {
    createTracks(count);
    ASSERT_EQ(server_.request("POST", "/api/hw-labels/detect?mode=replace").status, 201);
    ASSERT_EQ(server_.request("PATCH", "/api/tracks/one-to-one").status, 200);
  }

  // A PATCH of every track with no query always pushes: once its message
  // arrives, everything pushed before it has arrived too. Fails when any
  // other track event came first.
  void expectOnlyMarkerPushed() {
    ASSERT_EQ(server_.request("PATCH", "/api/tracks/all").status, 200);
    const auto isEvent = [](const nlohmann::json& message) { return message.contains("event"); };
    const auto isBare = [](const nlohmann::json& message) { return message.size() == 3; };
    test::expectOnlyMarkerPushed(levels_, isEvent, test::stateEvent("tracks_batch_updated", isBare));
  }

  test::LevelsClient levels_;
};

// The track object of a track created with no query.
inline std::string defaultTrack(int id) {
  const std::string two = (id < 10 ? "0" : "") + std::to_string(id);
  return R"({"id":)" + std::to_string(id) + R"(,"location":"Aud","sublocation":")" + two +
         R"(","language":"FR","customName":null,"threshold":-40.0,"gain":0.0,"trackState":0,)"
         R"("hwInputLabelId":null,"secondaryRecordingEnabled":false})";
}

// Track 1 as the server answers it.
inline nlohmann::json trackOne(test::APIServer& server) {
  return nlohmann::json::parse(server.request("GET", "/api/tracks/1").body);
}

}  // namespace zx4
