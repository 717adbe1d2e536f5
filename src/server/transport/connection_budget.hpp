#pragma once
// How many sockets the server may hold at once, shared by every listener of
// one run. Connections, WebSocket sessions and the short-lived refusals
// (connections answered 503 and closed) each have a cap, all well below the
// descriptor limit, and a reserve of descriptors is never used for clients
// at all: recording must always be able to open its files, however many
// clients arrive. One client address holds no more than its share of the
// connections. Safe from any thread.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zx4 {

struct ServerLimits;

class ConnectionBudget : public std::enable_shared_from_this<ConnectionBudget> {
 public:
  enum class Kind { connection, session, refusal };

  // Holds one place of a kind until it is destroyed.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(std::shared_ptr<ConnectionBudget> budget, Kind kind, std::string address = {})
        : budget_(std::move(budget)), kind_(kind), address_(std::move(address)) {}
    Ticket(Ticket&& other) noexcept = default;
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket() { release(); }
    explicit operator bool() const { return budget_ != nullptr; }
    void release();
    // The client the place is held for, when its kind names one.
    const std::string& address() const { return address_; }

   private:
    std::shared_ptr<ConnectionBudget> budget_;
    Kind kind_ = Kind::connection;
    std::string address_;  // a connection's client (whose share it counts in), or a session's
  };

  // `descriptorLimit` is the process's soft limit on open descriptors.
  ConnectionBudget(const ServerLimits& limits, std::size_t descriptorLimit);

  // The soft limit on open descriptors of this process right now.
  static std::size_t currentDescriptorLimit();

  // An empty ticket when that kind is at its cap. `address` only labels the
  // place (the share of an address counts connections alone).
  Ticket tryTake(Kind kind, std::string address = {});
  // A connection's place for a client at `address`: empty when the
  // connection cap is reached or the address holds its share already.
  Ticket tryTakeConnection(const std::string& address);
  // The connections each address holds.
  std::unordered_map<std::string, std::size_t> holdings() const;
  // The address holds its whole share of the connections.
  bool holdsItsShare(const std::string& address) const;
  // True when an accepted socket with this descriptor number eats into the
  // reserve. Linux hands out the lowest free number, so every number below
  // it is in use.
  bool withinReserve(int descriptor) const;

  std::size_t connectionCap() const { return caps_[0]; }
  std::size_t sessionCap() const { return caps_[1]; }
  std::size_t refusalCap() const { return caps_[2]; }
  std::size_t perAddressCap() const { return perAddressCap_; }
  std::size_t firstReservedDescriptor() const { return firstReserved_; }
  std::size_t count(Kind kind) const { return counts_[index(kind)].load(std::memory_order_relaxed); }

 private:
  static std::size_t index(Kind kind) { return static_cast<std::size_t>(kind); }
  bool takePlace(Kind kind);
  void give(Kind kind, const std::string& address);

  std::size_t caps_[3];
  std::size_t firstReserved_;
  std::size_t perAddressCap_;
  std::atomic<std::size_t> counts_[3]{0, 0, 0};
  mutable std::mutex addressMutex_;
  std::unordered_map<std::string, std::size_t> perAddress_;  // only addresses holding a connection
};

}  // namespace zx4
