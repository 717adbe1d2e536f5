#pragma once
// A JACK client stopped inside the JACK library's metadata database lock
// (jack_lock_holder_main.cpp), in the test process's own /dev/shm
// (private_shm.hpp): while it stays stopped, every JACK client that the test
// process or the processes it starts open waits in jack_client_open.

#include <sys/types.h>

#include <string>

namespace zx4::test {

class JackLockHolder {
 public:
  // Starts the client and waits until it has stopped inside the lock. Never
  // on the machine's own /dev/shm: without a private one it does not start.
  explicit JackLockHolder(const std::string& serverName = "default");
  ~JackLockHolder();
  JackLockHolder(const JackLockHolder&) = delete;
  JackLockHolder& operator=(const JackLockHolder&) = delete;

  bool holding() const { return pid_ > 0; }
  // Lets it go on: it leaves the lock, opens its client and ends. Waits for
  // that within a bound; empty when it ended well, else what became of it
  // (one that died inside the lock left the lock held for good).
  std::string release();

 private:
  pid_t pid_ = -1;
};

}  // namespace zx4::test
