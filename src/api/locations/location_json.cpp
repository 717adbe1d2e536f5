#include "api/locations/location_json.hpp"

#include <cstddef>

#include "common/json/json_writer.hpp"

namespace zx4::LocationJSON {
namespace {

// A node's siblings and the next of them to write.
struct Level {
  const std::vector<LocationTree>* nodes;
  std::size_t next;
};

// The node's location object, left open for its "children" array. Each
// location gets a writer of its own: the nesting is the tree writer's, so
// the writer's depth bound never limits how deep a tree may go.
void openNode(std::string& out, const Location& node) {
  out += location(node);
  out.back() = ',';
  out += R"("children":[)";
}

}  // namespace

std::string location(const Location& location) {
  json::JSONWriter writer;
  writer.beginObject()
      .member("id", location.id.text())
      .member("name", location.name)
      .member("code", location.code)
      .key("parentId");
  if (location.parentId) {
    writer.value(location.parentId->text());
  } else {
    writer.null();
  }
  writer.member("sortOrder", location.sortOrder).endObject();
  return writer.take();
}

std::string locations(const std::vector<Location>& list) {
  std::string out = "[";
  for (const auto& each : list) {
    if (out.size() > 1) out += ',';
    out += location(each);
  }
  out += ']';
  return out;
}

std::string tree(const std::vector<LocationTree>& trees) {
  std::string out = "[";
  std::vector<Level> open{{&trees, 0}};
  while (!open.empty()) {
    Level& level = open.back();
    if (level.next == level.nodes->size()) {
      open.pop_back();
      // The array closes, then the node that holds it (the outermost
      // array belongs to no node).
      out += open.empty() ? "]" : "]}";
      continue;
    }
    const LocationTree& node = (*level.nodes)[level.next++];
    if (level.next > 1) out += ',';
    openNode(out, node.location);
    open.push_back({&node.children, 0});
  }
  return out;
}

}  // namespace zx4::LocationJSON
