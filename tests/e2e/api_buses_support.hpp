#pragma once
// What the bus route suites share: the pushed-list checks over the bus list,
// and buses found and made by name.

#include <string>

#include "e2e/api_pushed_list_support.hpp"

namespace zx4 {

inline constexpr PushedList kBusList{"/api/buses", "buses", R"({"name":"Marker"})"};

class APIBusesTest : public APIPushedListTest<kBusList> {
 protected:
  nlohmann::json busList() { return answeredList(); }

  // The id of the first bus named `name`.
  std::string busId(const std::string& name) {
    const nlohmann::json list = busList();
    for (const auto& bus : list["buses"]) {
      if (bus["name"] == name) return bus["id"];
    }
    ADD_FAILURE() << "no bus " << name;
    return {};
  }

  std::string createBus(const std::string& name) { return create(R"({"name":")" + name + R"("})"); }

  static bool isBusList(const nlohmann::json& message) { return isList(message); }
};

}  // namespace zx4
