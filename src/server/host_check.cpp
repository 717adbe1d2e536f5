/*
 * Decides whether a request's Host means this machine. Configured names, the machine's own names
 * and incoming headers all go through `parseHostHeader`, so both sides of the set lookup have the
 * same form: lower case, no port, no final dot. `HostPolicy::fromEnvironment` gathers the names
 * once, and `HostCheckMiddleware` then answers 403 to a request the policy does not allow, or
 * passes it on.
 */
#include "server/host_check.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/logging/log.hpp"
#include "server/json_serializer.hpp"
#include "server/spaces_and_tabs.hpp"

namespace zx4 {
namespace {

bool isAddress(int family, const std::string& text) {
  // Sixteen bytes hold an IPv6 address, the larger of the two families; only the verdict is used,
  // not the bytes.
  unsigned char address[16];
  return ::inet_pton(family, text.c_str(), address) == 1;
}

bool isPort(std::string_view text) {
  // Empty text passes too, so "name:" parses like "name".
  return text.size() <= 5 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// "[::1]" or "[::1]:8080".
std::optional<HostName> parseBracketed(std::string_view value) {
  // For "[::1]:8080" close is 4: the rest is ":8080" and the address is the three characters from
  // index 1, "::1". Anything after the bracket other than a port rejects the value.
  const auto close = value.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view rest = value.substr(close + 1);
  if (!rest.empty() && (rest.front() != ':' || !isPort(rest.substr(1)))) return std::nullopt;
  std::string address = lowerCase(value.substr(1, close - 1));
  if (!isAddress(AF_INET6, address)) return std::nullopt;
  return HostName{std::move(address), true};
}

// Adds the parsed form of the text, so a port or capitals make no second entry. IP literals are
// left out because the policy allows them without a lookup.
void addName(std::vector<std::string>& names, std::string_view text) {
  const auto host = parseHostHeader(text);
  if (host && !host->ipLiteral && std::find(names.begin(), names.end(), host->name) == names.end()) {
    names.push_back(host->name);
  }
}

std::string nameList(const std::set<std::string>& names) {
  std::string text = "[";
  for (const auto& name : names) {
    if (text.size() > 1) text += ", ";
    text += "\"" + name + "\"";
  }
  return text + "]";
}

}  // namespace

std::optional<HostName> parseHostHeader(std::string_view value) {
  if (value.empty()) return std::nullopt;
  if (value.front() == '[') return parseBracketed(value);
  const auto colon = value.find(':');
  // Splits at the first colon, so an IPv6 address without brackets fails here: "::1" leaves ":1",
  // which is no port.
  if (colon != std::string_view::npos && !isPort(value.substr(colon + 1))) return std::nullopt;
  std::string name = lowerCase(value.substr(0, colon));
  if (isAddress(AF_INET, name)) return HostName{std::move(name), true};
  // "name." is the same name written in full.
  if (!name.empty() && name.back() == '.') name.pop_back();
  // A lone "." or a bare ":80" ends up here with no name left.
  if (name.empty()) return std::nullopt;
  return HostName{std::move(name), false};
}

std::vector<std::string> parseAllowedHosts(std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    addName(names, trimSpacesAndTabs(text.substr(start, end - start)));
    start = end + 1;
  }
  return names;
}

std::vector<std::string> machineHostNames(std::string_view hostName, std::istream& hostsFile) {
  std::vector<std::string> names;
  addName(names, hostName);
  // With no usable host name there is nothing to match the lines of the hosts file against.
  if (names.empty()) return names;
  const std::string full = names.front();
  // "box.lan" gives "box"; a name without a dot stays whole, and addName then drops it as a
  // duplicate.
  const std::string shortName = full.substr(0, full.find('.'));
  addName(names, shortName);
  for (std::string line; std::getline(hostsFile, line);) {
    std::istringstream fields(line.substr(0, line.find('#')));
    std::string address;
    std::vector<std::string> aliases;
    fields >> address;
    for (std::string alias; fields >> alias;) aliases.push_back(lowerCase(alias));
    const bool namesThisMachine = std::any_of(aliases.begin(), aliases.end(), [&](const std::string& alias) {
      return alias == full || alias == shortName;
    });
    // One matching alias brings in the whole line: on host "box", a line listing "box.lan box"
    // also adds "box.lan". Lines that name other machines add nothing.
    if (!namesThisMachine) continue;
    for (const auto& alias : aliases) addName(names, alias);
  }
  return names;
}

HostPolicy::HostPolicy(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (const auto host = parseHostHeader(name); host && !host->ipLiteral) names_.insert(host->name);
  }
}

HostPolicy HostPolicy::fromEnvironment() {
  char hostName[256] = {};
  // One byte is held back so that a cut name still ends in a zero, which gethostname does not
  // promise by itself.
  if (::gethostname(hostName, sizeof hostName - 1) != 0) hostName[0] = '\0';
  // If the file cannot be opened, the reading loop finds no lines and only the host name and its
  // short form remain.
  std::ifstream hostsFile("/etc/hosts");
  std::vector<std::string> names = machineHostNames(hostName, hostsFile);
  if (const char* configured = std::getenv("ZX4_ALLOWED_HOSTS")) {
    for (auto& name : parseAllowedHosts(configured)) names.push_back(std::move(name));
  }
  HostPolicy policy(names);
  Log::server().info("Host names served besides IP addresses and localhost", {{"hosts", nameList(policy.names_)}});
  return policy;
}

bool HostPolicy::allows(std::string_view hostHeader) const {
  const auto host = parseHostHeader(hostHeader);
  if (!host) return false;
  if (host->ipLiteral || host->name == "localhost") return true;
  return names_.find(host->name) != names_.end();
}

bool HostPolicy::allows(const HTTPRequest& request) const {
  std::optional<std::string_view> host;
  for (const auto& [name, value] : request.headers.fields()) {
    if (!equalsIgnoringCase(name, "Host")) continue;
    // A second Host refuses the request even if both values agree, so no later reader can pick a
    // different one.
    if (host) return false;
    host = value;
  }
  return host && allows(*host);
}

HTTPResponse hostRefusal() {
  return HTTPResponse::json(HTTPStatuses::forbidden, JSONSerializer::serializeErrorMessage("Host not allowed"));
}

MiddlewareStep HostCheckMiddleware::before(const HTTPRequest& request) const {
  if (!policy_.allows(request)) return MiddlewareStep::answerWith(hostRefusal());
  return MiddlewareStep::passOn();
}

}  // namespace zx4
