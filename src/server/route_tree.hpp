#pragma once
// Path patterns of both routers: fixed segments, ":name" parameters and a
// last "**" that takes the rest of the path (one segment or more). A fixed
// segment beats a parameter and a parameter beats the catch-all, whatever
// the order of registration; when the better branch has no route for the
// method, matching backs up and tries the next one, so "/**" only takes what
// no other route takes. Empty segments are ignored ("/a//b/" is "/a/b").
// Built once before serving, then only read, from any thread.

#include <boost/container/small_vector.hpp>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http_message.hpp"

namespace zx4 {

// Held in place for the usual depths, so that matching a request allocates
// nothing.
using PathSegments = boost::container::small_vector<std::string_view, 16>;

// The non-empty segments of `path`.
PathSegments pathSegments(std::string_view path);

template <typename Target>
class RouteTree {
 public:
  struct Match {
    const Target* target;
    PathParameters parameters;
  };

  // Registers `target` for `method` on `pattern`; a second registration of
  // the same method and pattern replaces the first.
  void insert(std::string_view method, std::string_view pattern, Target target) {
    Node* node = &root_;
    std::vector<std::string> parameterNames;
    for (const auto segment : pathSegments(pattern)) {
      node = &child(*node, segment, parameterNames);
    }
    for (auto& [existingMethod, entry] : node->entries) {
      if (existingMethod != method) continue;
      entry = Entry{std::move(target), std::move(parameterNames)};
      return;
    }
    node->entries.emplace_back(std::string(method), Entry{std::move(target), std::move(parameterNames)});
    ++size_;
  }

  std::optional<Match> match(std::string_view method, std::string_view path) const {
    const auto segments = pathSegments(path);
    PathSegments values;
    const Entry* found = find(root_, segments, 0, method, values);
    if (found == nullptr) return std::nullopt;
    Match result{&found->target, {}};
    for (std::size_t i = 0; i < found->parameterNames.size() && i < values.size(); ++i) {
      result.parameters.add(found->parameterNames[i], std::string(values[i]));
    }
    return result;
  }

  std::size_t size() const { return size_; }

 private:
  struct Entry {
    Target target;
    std::vector<std::string> parameterNames;
  };
  struct Node {
    std::map<std::string, std::unique_ptr<Node>, std::less<>> fixed;
    std::unique_ptr<Node> parameter;
    std::unique_ptr<Node> catchAll;
    std::vector<std::pair<std::string, Entry>> entries;

    const Entry* entry(std::string_view method) const {
      for (const auto& [entryMethod, value] : entries) {
        if (entryMethod == method) return &value;
      }
      return nullptr;
    }
  };

  static Node& child(Node& node, std::string_view segment, std::vector<std::string>& parameterNames) {
    if (segment == "**") {
      if (!node.catchAll) node.catchAll = std::make_unique<Node>();
      return *node.catchAll;
    }
    if (segment.front() == ':') {
      parameterNames.emplace_back(segment.substr(1));
      if (!node.parameter) node.parameter = std::make_unique<Node>();
      return *node.parameter;
    }
    auto found = node.fixed.find(segment);
    if (found == node.fixed.end()) {
      found = node.fixed.emplace(std::string(segment), std::make_unique<Node>()).first;
    }
    return *found->second;
  }

  static const Entry* find(const Node& node, const PathSegments& segments, std::size_t index,
                           std::string_view method, PathSegments& values) {
    if (index == segments.size()) return node.entry(method);
    if (const auto fixed = node.fixed.find(segments[index]); fixed != node.fixed.end()) {
      if (const Entry* found = find(*fixed->second, segments, index + 1, method, values)) return found;
    }
    if (node.parameter) {
      values.push_back(segments[index]);
      if (const Entry* found = find(*node.parameter, segments, index + 1, method, values)) return found;
      values.pop_back();
    }
    if (node.catchAll) return node.catchAll->entry(method);
    return nullptr;
  }

  Node root_;
  std::size_t size_ = 0;
};

}  // namespace zx4
