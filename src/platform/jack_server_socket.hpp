#pragma once
// Whether a JACK server is there, found without calling libjack. A failed
// jack_client_open is not free: it builds the library's process globals and
// starts a thread each time (jack_threads.hpp), so a watch that looks several
// times a second for a server that is not running would start as many threads.
// So the server's socket is looked for as libjack looks for it, and a client
// is opened only once that socket accepts a connection.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace zx4::platform {

// Where a JACK 2 server of that name listens: "/dev/shm/jack_<name>_<uid>_0",
// or "/dev/shm/jack_<name>_0" when JACK_PROMISCUOUS_SERVER is set (a server
// shared by several users), '/' and '\' in the name written '_', as libjack
// builds it (with the effective uid too where it differs).
std::vector<std::string> jack2ServerSockets(const std::string& serverName);

// The socket of the PipeWire daemon that PipeWire's libjack connects to:
// PIPEWIRE_REMOTE (default "pipewire-0") in PIPEWIRE_RUNTIME_DIR, else in
// XDG_RUNTIME_DIR; an absolute PIPEWIRE_REMOTE as it stands. Empty when no
// runtime folder is named.
std::string pipeWireSocket();

// Whether this process's libjack is PipeWire's rather than JACK 2's.
bool pipeWireJackLibrary();

// Whether the socket of the server that the loaded libjack would reach
// accepts a connection now (a server busy with its backlog counts as there).
bool jackServerAnswers(const std::string& serverName);

// The process listening on that socket, as the kernel tells whoever
// connects; none when no connection is taken now, or when the process is
// not in this process's pid namespace.
std::optional<pid_t> jackServerProcess(const std::string& serverName);
// Whether that process is stopped by a signal (SIGSTOP, a debugger): its
// socket still takes connections, but it runs no cycle and answers nothing.
bool processStopped(pid_t pid);

}  // namespace zx4::platform
