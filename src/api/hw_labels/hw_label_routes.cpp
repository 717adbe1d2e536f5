#include "api/hw_labels/hw_label_routes.hpp"

#include "api/hw_labels/hw_label_error_response.hpp"
#include "api/hw_labels/hw_label_route_handlers.hpp"

namespace zx4 {

// In the order of the route table. "reload", "storage" and "detect" are
// literal segments, which the router prefers to ":id" whatever the order.
void registerHWLabelRoutes(HTTPRouter& router, const APIServices& services) {
  using namespace HWLabelRouteHandlers;
  const Service service = services.hwLabelService;
  const RouteOptions withBody{HWLabelRouteHelpers::kBodyLimit};
  auto labels = router.group("api/hw-labels");
  labels.get("", listLabels(service));
  labels.get(":id", getLabel(service));
  labels.post("", createLabel(service), withBody);
  labels.patch(":id", updateLabel(service), withBody);
  labels.del(":id", deleteLabel(service));
  labels.post("reload", reloadLabels(service));
  labels.get("storage", storage(service));
  labels.post("detect", detectLabels(service));
}

}  // namespace zx4
