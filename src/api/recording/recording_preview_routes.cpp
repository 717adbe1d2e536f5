// The two read-only looks of the recording settings family: the file name
// every track would record under a candidate pattern, and whether the
// configured folders can be recorded into. Neither changes, pushes or logs
// anything; both answer 200.

#include <string>

#include "api/recording/recording_folders.hpp"
#include "api/recording/recording_route_handlers.hpp"
#include "api/serializers/settings_serializer.hpp"
#include "common/runtime/blocking_pool.hpp"
#include "engine/services/naming_service.hpp"
#include "engine/services/settings_service.hpp"
#include "server/query_parser.hpp"

namespace zx4 {

asio::awaitable<HTTPResponse> previewFileNames(HTTPRequest& request, const NamingService& naming) {
  const auto query = QueryParser::parse(request.query);
  // Absent, or given empty (which the parser drops): the stored pattern.
  const auto found = query.find("pattern");
  const std::string pattern = found == query.end() ? std::string() : found->second;
  co_return HTTPResponse::json(HTTPStatuses::ok,
                               JSONSerializer::serializeFileNamePreview(naming.fileNamePreview(pattern)));
}

asio::awaitable<HTTPResponse> validateRecordingFolders(const SettingsService& service, BlockingPool& pool) {
  // Read once: a change saved meanwhile is not reflected in this answer.
  auto report = [settings = service.globalSettings().recording] { return recordingFoldersReport(settings); };
  try {
    std::string text = co_await pool.run(std::move(report));
    co_return HTTPResponse::json(HTTPStatuses::ok, std::move(text));
  } catch (const std::exception& error) {
    co_return HTTPResponse::error(error);
  }
}

}  // namespace zx4
