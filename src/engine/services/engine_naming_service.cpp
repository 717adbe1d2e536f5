/*
 * Adapts the shared engine to the interface the naming routes see, so callers need only the
 * abstract service. Each call goes straight to the engine; the adapter holds no naming state of
 * its own.
 */
#include "engine/audio_engine.hpp"
#include "engine/services/naming_service.hpp"

namespace zx4 {
namespace {

class EngineNamingService final : public NamingService {
 public:
  explicit EngineNamingService(std::shared_ptr<AudioEngine> engine) : engine_(std::move(engine)) {}

  FileNamePreview fileNamePreview(std::string_view pattern) const override { return engine_->fileNamePreview(pattern); }
  LocationConventionPreview conventionPreview(std::string_view pattern) const override {
    return engine_->locationConventionPreview(pattern);
  }
  // Hands on the engine's reference rather than a copy, so a caller that needs the present value
  // across an update must copy it first.
  const LocationConvention& convention() const override { return engine_->locationConvention(); }
  EngagedTrackCounts engagedTrackCounts() const override { return engine_->engagedTrackCounts(); }
  Awaitable<LocationConvention> updateConvention(std::string pattern) override {
    return engine_->updateLocationConvention(std::move(pattern));
  }
  Awaitable<bool> reloadLocations() override { return engine_->reloadLocations(); }

 private:
  std::shared_ptr<AudioEngine> engine_;
};

}  // namespace

std::shared_ptr<NamingService> makeNamingService(std::shared_ptr<AudioEngine> engine) {
  return std::make_shared<EngineNamingService>(std::move(engine));
}

}  // namespace zx4
