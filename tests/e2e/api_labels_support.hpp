#pragma once
// What the hardware label route suites share: the pushed-list checks over
// the label lists (inputs and outputs, pushed together).

#include <string>

#include "e2e/api_pushed_list_support.hpp"

namespace zx4 {

inline constexpr PushedList kLabelLists{"/api/hw-labels", "hwLabels",
                                        R"({"name":"Marker","hwType":"output","hwIndex":500})"};

class APILabelsTest : public APIPushedListTest<kLabelLists> {
 protected:
  nlohmann::json labelLists() { return answeredList(); }
  std::string createLabel(const std::string& body) { return create(body); }
};

}  // namespace zx4
