#pragma once
// The TLS maintenance suites' fixture: a state directory, a blocking pool, a
// change ledger, and a stand-in recipe whose runs are noted (folder,
// overwrite, thread) and whose work each test chooses.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/blocking_pool.hpp"
#include "server/support/run_sync.hpp"
#include "tls/tls_maintenance.hpp"
#include "tls/tls_test_files.hpp"

namespace zx4::test {

class TLSMaintenanceTest : public ::testing::Test {
 protected:
  using Path = std::filesystem::path;
  using Mode = TLSInstallation::Mode;
  using Origin = TLSInstallation::Origin;
  using MaintenanceKind = TLSMaintenanceOutcome::Kind;
  using RecipeKind = ProvisionOutcome::Kind;
  // What the stand-in recipe does in the folder it is given.
  using Recipe = std::function<ProvisionOutcome(const Path& folder)>;

  static constexpr auto kGenerous = std::chrono::seconds(60);
  static constexpr const char* kRecipePath = "/opt/zx4/tls/gen-cert.sh";

  static ProvisionOutcome makesAPair(const Path& folder) {
    return writeTestPair(folder, "IP:192.0.2.10") ? ProvisionOutcome::of(RecipeKind::generated)
                                                  : ProvisionOutcome::of(RecipeKind::failed, "openssl", 1);
  }

  static TLSServiceReport servedGenerated() {
    TLSServiceReport report;
    report.outcome = TLSServiceReport::Outcome::served;
    report.mode = Mode::automatic;
    report.origin = Origin::generated;
    return report;
  }

  Path state() const { return folder_.path() / "state"; }
  Path pairFolder() const { return state() / "tls"; }
  Path certificate() const { return pairFolder() / "cert.pem"; }
  Path key() const { return pairFolder() / "key.pem"; }
  Path declaration() const { return state() / "tls.json"; }

  TLSMaintenanceSettings settings() {
    TLSMaintenanceSettings settings;
    settings.stateDirectory = state();
    settings.provisioner.generate = [this](const Path& folder, bool overwrite) {
      {
        const std::lock_guard guard(lock_);
        runs_.push_back({folder, overwrite, std::this_thread::get_id()});
      }
      return recipe_(folder);
    };
    settings.ledger = &ledger_;
    settings.io = io_;
    settings.recipePath = kRecipePath;
    return settings;
  }

  TLSMaintenanceOutcome regenerate(const TLSServiceReport& served = servedGenerated()) {
    TLSMaintenance maintenance(pool_, settings());
    return runSync(maintenance.regenerate(served));
  }

  TLSMaintenanceOutcome declare(Mode mode, Mode served) {
    TLSMaintenance maintenance(pool_, settings());
    return runSync(maintenance.declare(mode, served));
  }

  // Nothing the recipe was given is left in the pair folder.
  std::vector<std::string> pairFolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(pairFolder())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  struct Run {
    Path folder;
    bool overwrite = false;
    std::thread::id thread;
  };

  TemporaryFolder folder_;
  BlockingPool pool_{2};
  TLSChangeLedger ledger_;
  std::shared_ptr<StoreFileIO> io_ = systemStoreFileIO();
  Recipe recipe_ = makesAPair;
  std::mutex lock_;
  std::vector<Run> runs_;
};

}  // namespace zx4::test
