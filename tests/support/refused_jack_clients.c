/* Preloaded into the zx4 binary by the JACK tests of a server that refuses
   ZX4's engine client while it runs: as long as the file that
   REFUSED_JACK_CLIENTS names exists, an open of a client named "zx4" fails
   as a server's refusal does (no client, JackServerFailed), so the server
   stays listed; the watch's client ("zx4-watch") opens unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <jack/jack.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef jack_client_t *(*open_fn)(const char *name, jack_options_t options, jack_status_t *status, ...);

static int refused(const char *name) {
  const char *file = getenv("REFUSED_JACK_CLIENTS");
  return file != NULL && strcmp(name, "zx4") == 0 && access(file, F_OK) == 0;
}

jack_client_t *jack_client_open(const char *name, jack_options_t options, jack_status_t *status, ...) {
  open_fn real = (open_fn)dlsym(RTLD_NEXT, "jack_client_open");
  const char *server = NULL;
  if (options & JackServerName) {
    va_list arguments;
    va_start(arguments, status);
    server = va_arg(arguments, const char *);
    va_end(arguments);
  }
  if (refused(name)) {
    if (status != NULL) *status = (jack_status_t)(JackFailure | JackServerFailed);
    return NULL;
  }
  return (options & JackServerName) ? real(name, options, status, server) : real(name, options, status);
}
