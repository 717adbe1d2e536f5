#pragma once
// Runs the certificate recipe, a shell script installed beside the
// executable as "tls/gen-cert.sh", as a child process and reads only its
// exit status and output. The recipe is looked up nowhere else (never in
// the working folder, where anyone could have put a script), and a run that
// outlasts its limit has its whole process group killed.
//
// A run blocks its thread: callers await it on the blocking pool.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zx4 {

struct ProvisionOutcome {
  enum class Kind {
    recipeNotFound,      // no candidate is an executable file; `searched` lists them
    couldNotLaunch,      // the child did not start; `text` is why
    failed,              // exit status other than 0 and 2; `text` is the output digest
    timedOut,            // killed at the limit; `text` is the output digest
    generated,           // exit status 0
    pairAlreadyPresent,  // exit status 2: a pair is there and was left alone
  };

  Kind kind = Kind::generated;
  std::vector<std::string> searched;
  std::string text;
  int status = 0;

  static ProvisionOutcome of(Kind kind, std::string text = {}, int status = 0) {
    ProvisionOutcome outcome;
    outcome.kind = kind;
    outcome.text = std::move(text);
    outcome.status = status;
    return outcome;
  }

  friend bool operator==(const ProvisionOutcome&, const ProvisionOutcome&) = default;
};

struct CertificateProvisioner {
  // Makes "cert.pem" and "key.pem" in the folder; with the flag it may
  // replace files that exist. Callable from any thread.
  std::function<ProvisionOutcome(const std::filesystem::path& folder, bool overwrite)> generate;

  // The provisioner that runs the installed recipe.
  static CertificateProvisioner installedRecipe();
};

inline constexpr std::chrono::seconds kRecipeTimeLimit{60};

// Where the recipe is installed for an executable in `executableDirectory`.
std::filesystem::path recipePath(const std::filesystem::path& executableDirectory);
// The same for the running executable: the path operator sentences name.
std::string installedRecipePath();
// Where the installed recipe is looked for: beside the executable only.
std::vector<std::filesystem::path> recipeCandidates();

// Runs the first candidate that is an executable file with "--non-interactive
// --dir <folder>" and "--force" when asked; the child's PATH starts with the
// system folders.
ProvisionOutcome runCertificateRecipe(const std::vector<std::filesystem::path>& candidates,
                                      const std::filesystem::path& folder, bool overwrite,
                                      std::chrono::milliseconds limit = kRecipeTimeLimit);

}  // namespace zx4
