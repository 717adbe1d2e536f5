/*
 * Translates between the declaration file and TLSInstallation, reaching storage through
 * StoreFileIO. Loading reports bad content as a state instead of throwing, so a caller can tell a
 * broken file from one that isn't there. Both ways of saving share one replace step and differ in
 * who handles a failure: one logs it, the other lets it through to the caller.
 */
#include "tls/tls_declaration.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "common/logging/log.hpp"
#include "settings/json_node.hpp"

namespace zx4 {
namespace {

// Rejects by exception: malformed JSON throws from parse, and a wrong shape or unknown word throws
// below. loadTlsDeclaration turns each of these into the unreadable state.
TLSInstallation decode(const std::string& text) {
  const auto document = nlohmann::json::parse(text);
  if (!document.is_object()) throw std::runtime_error("the declaration is not a JSON object");
  const auto mode = document.find("mode");
  if (mode == document.end() || !mode->is_string()) throw std::runtime_error("\"mode\" is missing or not a text");
  TLSInstallation installation;
  const auto parsedMode = tlsModeFromText(mode->get<std::string>());
  if (!parsedMode) throw std::runtime_error("\"mode\" is not one of auto, provided, off");
  installation.mode = *parsedMode;
  const auto origin = document.find("origin");
  if (origin == document.end() || origin->is_null()) return installation;
  // An origin that isn't text, such as 5, ends in the same error as an unknown word. Only a
  // missing or null origin is accepted as not known.
  const auto parsedOrigin = origin->is_string() ? tlsOriginFromText(origin->get<std::string>()) : std::nullopt;
  if (!parsedOrigin) throw std::runtime_error("\"origin\" is not one of generated, provided");
  installation.origin = parsedOrigin;
  return installation;
}

void warnUnreadable(const std::filesystem::path& file, const std::string& error) {
  Log::server().warning("Unreadable TLS installation file — falling back to mode auto",
                        {{"file", file.string()},
                         {"error", error},
                         {"hint", "left untouched: repair or delete it, the engine will not overwrite what it "
                                  "could not read"}});
}

void replace(const TLSInstallation& installation, const std::filesystem::path& file, StoreFileIO& io) {
  // The folder comes first, because the first declaration may be written before its folder exists.
  io.createDirectories(file.parent_path());
  io.replaceFile(file, encodeTlsDeclaration(installation));
}

}  // namespace

std::filesystem::path tlsDeclarationPath(const std::filesystem::path& stateDirectory) {
  return stateDirectory / "tls.json";
}

DeclaredInstallation loadTlsDeclaration(const std::filesystem::path& file, const std::shared_ptr<StoreFileIO>& io) {
  if (!io->exists(file)) return {DeclaredInstallation::State::absent, {}};
  try {
    return {DeclaredInstallation::State::declared, decode(io->readFile(file))};
  } catch (const std::exception& error) {
    warnUnreadable(file, error.what());
    // The installation returned here is the default, auto without origin, for which mayOverwrite()
    // is true. Callers must therefore check the state before acting on it, or a broken file would
    // read as permission to replace the pair.
    return {DeclaredInstallation::State::unreadable, {}};
  }
}

std::string encodeTlsDeclaration(const TLSInstallation& installation) {
  auto document = JSONNode::object();
  document.set("mode", tlsModeText(installation.mode));
  // Leaving the key out survives a round trip, since decode reads a missing origin as none.
  if (installation.origin) document.set("origin", tlsOriginText(*installation.origin));
  return document.pretty();
}

void saveTlsDeclaration(const TLSInstallation& installation, const std::filesystem::path& file,
                        const std::shared_ptr<StoreFileIO>& io) {
  try {
    replace(installation, file, *io);
  } catch (const std::exception& error) {
    Log::server().warning("Could not record the TLS installation state",
                          {{"file", file.string()}, {"error", error.what()}});
  }
}

void writeTlsDeclaration(const TLSInstallation& installation, const std::filesystem::path& stateDirectory,
                         const std::shared_ptr<StoreFileIO>& io) {
  // Nothing is caught here, so the maintenance actions can turn the exception into a failed
  // outcome.
  replace(installation, tlsDeclarationPath(stateDirectory), *io);
}

}  // namespace zx4
