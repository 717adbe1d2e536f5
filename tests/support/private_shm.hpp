#pragma once
// A /dev/shm of the test process's own, for the processes it starts.
//
// Every JACK client of a user, zx4's look for a server included, opens the
// JACK library's metadata database in /dev/shm, and JACK servers share a
// registry there with room for eight. A client killed inside the database's
// lock leaves it held, and every later client of the user then waits
// forever; servers another run left take the registry's room. So a test
// process that starts zx4 or a JACK server gives itself (and the processes
// it starts from this thread) a /dev/shm of its own, gone with them.

namespace zx4::test {

// Once per process; false where the system does not allow it (not root),
// and /dev/shm is then the system's.
bool enterPrivateShm();

}  // namespace zx4::test
