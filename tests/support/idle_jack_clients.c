/* Preloaded into the zx4 binary by the JACK tests of a client whose cycles
   never reach ZX4, as when the server triggers a synchronisation slot nobody
   waits on. The first IDLE_JACK_CLIENTS process callbacks that the process
   sets (the engine's client sets one each time it opens; the watch's sets
   none) are replaced by one that does nothing; later ones pass unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>

typedef int (*process_fn)(uint32_t frames, void *argument);
typedef int (*set_process_fn)(void *client, process_fn process, void *argument);

static atomic_long left = -1;

static int idle(uint32_t frames, void *argument) {
  (void)frames;
  (void)argument;
  return 0;
}

int jack_set_process_callback(void *client, process_fn process, void *argument) {
  set_process_fn real = (set_process_fn)dlsym(RTLD_NEXT, "jack_set_process_callback");
  long unset = -1;
  const char *count = getenv("IDLE_JACK_CLIENTS");
  atomic_compare_exchange_strong(&left, &unset, count != NULL ? atol(count) : 0);
  if (atomic_fetch_sub(&left, 1) > 0) return real(client, &idle, NULL);
  return real(client, process, argument);
}
