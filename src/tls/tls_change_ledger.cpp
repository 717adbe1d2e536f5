/*
 * Turns pending TLS changes into sentences and a machine condition, and keeps the shared record of
 * them behind a mutex. Writers update single fields and readers get a copy, so the texts are built
 * from a snapshot without holding the lock. Nothing here resets the pair flag, while a declared
 * mode can be cleared again.
 */
#include "tls/tls_change_ledger.hpp"

namespace zx4 {

std::vector<std::string> TLSChangeReport::pending() const {
  std::vector<std::string> sentences;
  if (regeneratedPair) {
    sentences.emplace_back("A TLS pair has been generated on this machine and is not the one this engine is serving.");
  }
  if (declaredMode) {
    sentences.push_back("TLS mode \"" + std::string(tlsModeText(*declaredMode)) +
                        "\" is declared on this machine and is not the one in effect.");
  }
  return sentences;
}

std::string TLSChangeReport::described() const {
  // The restart sentence is added even when nothing is pending; condition() returns before calling
  // this in that case.
  auto sentences = pending();
  sentences.emplace_back(
      "It takes effect at the next start — the same restart as Apply, which interrupts captures in progress. "
      "Choose your moment.");
  std::string text;
  for (const auto& sentence : sentences) text += (text.empty() ? "" : " ") + sentence;
  return text;
}

std::optional<MachineCondition> TLSChangeReport::condition() const {
  if (!regeneratedPair && !declaredMode) return std::nullopt;
  // A new pair plus declared mode off gives "tls:pending:pair+mode:off"; the mode alone gives
  // "tls:pending:mode:off".
  std::string key = "tls:pending:";
  if (regeneratedPair) key += "pair";
  if (declaredMode) key += std::string(regeneratedPair ? "+" : "") + "mode:" + std::string(tlsModeText(*declaredMode));
  return MachineCondition{key, "TLS", MachineCondition::Tone::warning, described()};
}

TLSChangeReport TLSChangeLedger::report() const {
  const std::lock_guard guard(lock_);
  return stored_;
}

void TLSChangeLedger::recordDeclaredMode(TLSInstallation::Mode declared, TLSInstallation::Mode served) {
  const std::lock_guard guard(lock_);
  // Declaring the served mode clears an earlier pending one: with auto served, declaring off and
  // then auto leaves nothing pending.
  stored_.declaredMode = declared == served ? std::nullopt : std::optional(declared);
}

void TLSChangeLedger::markPairRegenerated() {
  const std::lock_guard guard(lock_);
  stored_.regeneratedPair = true;
}

std::vector<MachineCondition> tlsMachineConditions(const TLSServiceReport& service, const TLSChangeReport& change) {
  return MachineReport::assemble(service.condition(), change.condition()).conditions;
}

}  // namespace zx4
