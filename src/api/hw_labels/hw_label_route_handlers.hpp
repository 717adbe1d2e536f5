#pragma once
// The handlers of the label routes, one factory each. A handler refuses in
// a fixed order (the path id, then the label's existence where its route
// looks first, then the body, then the store's own refusals) and always
// answers; every change ends in the service's push and broadcast, awaited
// before the answer.

#include <memory>
#include <optional>
#include <string_view>

#include "common/uuid.hpp"
#include "server/http_router.hpp"

namespace zx4 {

class HWLabelService;

namespace HWLabelRouteHandlers {

using Service = std::shared_ptr<HWLabelService>;

// Reads (hw_label_read_routes.cpp).
HTTPHandler listLabels(Service service);
HTTPHandler getLabel(Service service);
HTTPHandler storage(Service service);

// Changes (hw_label_change_routes.cpp).
HTTPHandler createLabel(Service service);
HTTPHandler updateLabel(Service service);
HTTPHandler deleteLabel(Service service);
HTTPHandler reloadLabels(Service service);
HTTPHandler detectLabels(Service service);

// The UUID in the path segment "id", in either letter case.
inline std::optional<UUID> pathId(const HTTPRequest& request) {
  const auto text = request.parameters.get("id");
  if (!text) return std::nullopt;
  return UUID::parse(*text);
}

}  // namespace HWLabelRouteHandlers
}  // namespace zx4
