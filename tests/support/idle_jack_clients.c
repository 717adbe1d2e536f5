/* Preloaded into the zx4 binary by the JACK tests of a client whose cycles
   stop reaching ZX4, as when the server triggers a synchronisation slot
   nobody waits on or gives up on the client cycle after cycle. The first
   IDLE_JACK_CLIENTS process callbacks that the process sets (the engine's
   client sets one each time it opens; the watch's sets none) run
   IDLE_JACK_AFTER_CYCLES cycles (none when unset), and then the client's
   cycles do nothing; later ones pass unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>

typedef int (*process_fn)(uint32_t frames, void *argument);
typedef int (*set_process_fn)(void *client, process_fn process, void *argument);

/* A client's own callback, and the cycles it still runs. */
struct held {
  process_fn process;
  void *argument;
  atomic_long cycles;
};

static atomic_long left = -1;

static int idle(uint32_t frames, void *argument) {
  (void)frames;
  (void)argument;
  return 0;
}

static int idleAfterCycles(uint32_t frames, void *argument) {
  struct held *held = argument;
  if (atomic_fetch_sub(&held->cycles, 1) > 0) return held->process(frames, held->argument);
  return 0;
}

static long fromEnvironment(const char *name) {
  const char *value = getenv(name);
  return value != NULL ? atol(value) : 0;
}

int jack_set_process_callback(void *client, process_fn process, void *argument) {
  set_process_fn real = (set_process_fn)dlsym(RTLD_NEXT, "jack_set_process_callback");
  long unset = -1;
  atomic_compare_exchange_strong(&left, &unset, fromEnvironment("IDLE_JACK_CLIENTS"));
  if (atomic_fetch_sub(&left, 1) <= 0) return real(client, process, argument);
  const long cycles = fromEnvironment("IDLE_JACK_AFTER_CYCLES");
  if (cycles <= 0) return real(client, &idle, NULL);
  /* Lives as long as the process: a closed client's thread may still be
     leaving its last cycle. */
  struct held *held = malloc(sizeof *held);
  if (held == NULL) return real(client, &idle, NULL);
  held->process = process;
  held->argument = argument;
  atomic_init(&held->cycles, cycles);
  return real(client, &idleAfterCycles, held);
}
