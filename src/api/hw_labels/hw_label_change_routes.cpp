// The label routes that change labels: create, change, delete, reload and
// detection. A store refusal is answered with the store's sentence and
// status, and so is a name or label holding a control character; a body that
// cannot be read, or a label the render core cannot hold, with the fixed
// "Invalid request body".

#include "api/hw_labels/hw_label_error_response.hpp"
#include "api/hw_labels/hw_label_request_bodies.hpp"
#include "api/hw_labels/hw_label_route_handlers.hpp"
#include "api/request_failure_log.hpp"
#include "api/serializers/hw_label_serializer.hpp"
#include "common/json/json_writer.hpp"
#include "common/text/control_character_error.hpp"
#include "common/logging/log.hpp"
#include "devices/hw_label_service.hpp"
#include "server/query_parser.hpp"
#include "settings/hw_label_store.hpp"

namespace zx4::HWLabelRouteHandlers {
namespace {

using namespace HWLabelRouteHelpers;

// Takes the body by value so that its texts can be moved into the label. The side comes in
// separately because the caller has already turned the body's hwType text into a value or refused
// it. The id is made here, never taken from the request, and a missing channel count becomes 1.
HWLabel labelFrom(HWLabelCreateRequest body, HWType side) {
  HWLabel label;
  label.id = UUID::random();
  label.name = std::move(body.name);
  label.hwType = side;
  label.hwIndex = body.hwIndex;
  label.channelCount = body.channelCount.value_or(1);
  label.color = std::move(body.color);
  label.hwDeviceName = std::move(body.hwDeviceName);
  label.hwChannelName = std::move(body.hwChannelName);
  return label;
}

// A store refusal, or a text the labels may not hold, is the operator's to
// fix (warning) and is answered with its sentence; anything else means the
// request itself could not be read (error).
HTTPResponse refusedChange(const std::exception& error, std::string_view storeMessage,
                           std::string_view otherMessage) {
  // The casts are done on pointers, so a mismatch gives null instead of throwing and the next type
  // can be tried.
  if (dynamic_cast<const HWLabelStoreError*>(&error) != nullptr ||
      dynamic_cast<const ControlCharacterError*>(&error) != nullptr) {
    Log::api().warning(storeMessage, {{"error", error.what()}});
    return storeError(error);
  }
  Log::api().warning(otherMessage, {{"error", error.what()}});
  return invalidBody();
}

void writeLabels(json::JSONWriter& writer, const std::vector<HWLabel>& labels) {
  writer.beginArray();
  // serializeHWLabel already returns JSON, so it is added raw; written as a text value it would be
  // quoted and escaped.
  for (const HWLabel& label : labels) writer.raw(JSONSerializer::serializeHWLabel(label));
  writer.endArray();
}

// "created" carries the new labels in full, while "total" carries only counts of the result's
// input and output lists. With 2 created inputs and 8 inputs in the result, the answer holds an
// array of two labels and a total of 8.
std::string detectionAnswer(const HWLabelDetector::DetectionResult& result) {
  json::JSONWriter writer;
  writer.beginObject().member("status", "detected").member("mode", modeText(result.mode));
  writer.key("created").beginObject().key("inputs");
  writeLabels(writer, result.createdInputs);
  writer.key("outputs");
  writeLabels(writer, result.createdOutputs);
  writer.endObject();
  writer.key("total")
      .beginObject()
      .member("inputs", result.inputs.size())
      .member("outputs", result.outputs.size())
      .endObject();
  writer.endObject();
  return writer.take();
}

}  // namespace

// Decoding, checking and storing share one try block, so whatever they throw ends in
// refusedChange. An unknown hwType is the exception: it is answered directly, with its own
// sentence.
HTTPHandler createLabel(Service service) {
  return [service](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    try {
      HWLabelCreateRequest body = HWLabelCreateRequest::decode(request.body());
      const auto side = hwTypeFromText(body.hwType);
      if (!side) co_return compactError(HTTPStatuses::badRequest, "Invalid hwType, must be 'input' or 'output'");
      HWLabel label = labelFrom(std::move(body), *side);
      // Has to run before the label is moved into the service, so that a label that does not fit
      // never reaches it.
      checkLabelFitsRenderCore(label);
      // The label is replaced by the one the service returns, so the log and the answer show that
      // result and not the one sent in.
      label = co_await service->createLabel(std::move(label));
      Log::api().info("Created HW label", {{"id", label.id.text()},
                                           {"name", label.name},
                                           {"type", std::string(hwTypeText(label.hwType))}});
      co_return HTTPResponse::json(httpStatus(201), JSONSerializer::serializeHWLabel(label));
    } catch (const std::exception& error) {
      co_return refusedChange(error, "HW label creation failed", "Failed to create HW label");
    }
  };
}

HTTPHandler updateLabel(Service service) {
  return [service](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    const auto id = pathId(request);
    if (!id) co_return invalidLabelId();
    // A missing label is answered before the body is looked at.
    if (!service->label(*id)) co_return labelNotFound();
    try {
      std::vector<HWLabelChange> changes = HWLabelPatchBody::decode(request.body()).changes;
      // The label is fetched again because it may have gone since the first look, and it is
      // dereferenced below. Throwing the store's own error sends this case through refusedChange
      // like any other store refusal.
      const auto current = service->label(*id);
      if (!current) throw HWLabelStoreError::notFound(*id);
      // The fit is judged on the current label with all the changes applied together, so a set of
      // changes is accepted or refused by its end result. The list is moved away only in the next
      // step, after this use.
      checkLabelFitsRenderCore(applied(*current, changes));
      const HWLabel label = co_await service->updateLabel(*id, std::move(changes));
      Log::api().info("Updated HW label", {{"id", id->text()}, {"name", label.name}});
      co_return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializeHWLabel(label));
    } catch (const std::exception& error) {
      co_return refusedChange(error, "HW label update failed", "Failed to update HW label");
    }
  };
}

// The store's refusal is caught before the general exception because the first matching clause
// wins; the other way round, a refusal would be logged and answered as a general failure. Both
// clauses return, so the code after them runs only when the deletion succeeded.
HTTPHandler deleteLabel(Service service) {
  return [service](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    const auto id = pathId(request);
    if (!id) co_return invalidLabelId();
    try {
      co_await service->deleteLabel(*id);
    } catch (const HWLabelStoreError& error) {
      Log::api().warning("HW label deletion failed", {{"error", error.what()}});
      co_return storeError(error);
    } catch (const std::exception& error) {
      logRequestFailure("Failed to delete HW label", error);
      co_return genericError(error);
    }
    Log::api().info("Deleted HW label", {{"id", id->text()}});
    json::JSONWriter writer;
    writer.beginObject().member("status", "deleted").member("id", id->text()).endObject();
    co_return HTTPResponse::json(HTTPStatuses::ok, writer.take());
  };
}

HTTPHandler reloadLabels(Service service) {
  return [service](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    try {
      // The awaited pair is unpacked into the two label lists, of which only the sizes are logged
      // and answered.
      const auto [inputs, outputs] = co_await service->reload();
      Log::api().info("Reloaded HW labels", {{"inputs", inputs.size()}, {"outputs", outputs.size()}});
      json::JSONWriter writer;
      writer.beginObject()
          .member("status", "reloaded")
          .member("inputCount", inputs.size())
          .member("outputCount", outputs.size())
          .endObject();
      co_return HTTPResponse::json(HTTPStatuses::ok, writer.take());
    } catch (const std::exception& error) {
      logRequestFailure("Failed to reload HW labels", error);
      co_return genericError(error);
    }
  };
}

HTTPHandler detectLabels(Service service) {
  return [service](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    const auto query = QueryParser::parse(request.query);
    // The key may be absent, so the iterator is compared with end() before its value is read.
    // "mode=Replace" merges, because the comparison respects letter case.
    const auto mode = query.find("mode");
    // Only "replace", exactly, replaces; every other value merges.
    const bool replace = mode != query.end() && mode->second == "replace";
    try {
      const auto result =
          co_await service->detect(replace ? HWLabelDetector::Mode::replace : HWLabelDetector::Mode::merge);
      // The status is 201 for every detection that finishes, even when both created lists are
      // empty.
      co_return HTTPResponse::json(httpStatus(201), detectionAnswer(result));
    } catch (const HWLabelDetector::DetectionError& error) {
      // A detection error brings its own status and sentence, which go to the client unchanged.
      // The clause stands before the general one, which would otherwise take it and log it as a
      // failed request.
      co_return compactError(error.httpStatus(), error.what());
    } catch (const std::exception& error) {
      logRequestFailure("Failed to apply detected HW labels", error);
      co_return genericError(error);
    }
  };
}

}  // namespace zx4::HWLabelRouteHandlers
