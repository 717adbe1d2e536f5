/* Preloaded into a JACK client by the tests of a close that comes while the
   client handles a server notification. When another client joins the
   server, libjack's notification thread maps the newcomer's synchronisation
   object (shm_open of "jack_sem...", without O_CREAT) while it holds the
   library's synchro mutex. Once armed, this library makes that call take
   SLOW_JACK_NOTIFY_MS (700 by default) and sends the process the signal
   SLOW_JACK_NOTIFY_SIGNAL names (if any) as the call begins, so that the
   process can close its client exactly while the handler runs.
   zx4_slow_jack_notify_inside() tells whether a handler is inside the slow
   call now; once disarmed, calls that begin are no longer slowed. A process
   that cannot arm it (the zx4 binary) runs armed from its start with
   SLOW_JACK_NOTIFY_ARMED set; with SLOW_JACK_NOTIFY_MS above a second, the
   server then gives up on each client the process opens. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

typedef int (*shm_open_fn)(const char *, int, mode_t);

static atomic_int armed;
static atomic_int inside;

void zx4_slow_jack_notify_arm(void) { atomic_store(&armed, 1); }
__attribute__((constructor)) static void arm_from_start(void) {
  if (getenv("SLOW_JACK_NOTIFY_ARMED") != NULL) zx4_slow_jack_notify_arm();
}
void zx4_slow_jack_notify_disarm(void) { atomic_store(&armed, 0); }
int zx4_slow_jack_notify_inside(void) { return atomic_load(&inside); }

static long from_environment(const char *name, long fallback) {
  const char *value = getenv(name);
  return value != NULL ? atol(value) : fallback;
}

int shm_open(const char *name, int oflag, mode_t mode) {
  shm_open_fn real = (shm_open_fn)dlsym(RTLD_NEXT, "shm_open");
  if (atomic_load(&armed) && (oflag & O_CREAT) == 0 && strstr(name, "jack_sem") != NULL) {
    atomic_fetch_add(&inside, 1);
    const int signal_number = (int)from_environment("SLOW_JACK_NOTIFY_SIGNAL", 0);
    if (signal_number > 0) kill(getpid(), signal_number);
    const long ms = from_environment("SLOW_JACK_NOTIFY_MS", 700);
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0) {
    }
    atomic_fetch_sub(&inside, 1);
  }
  return real(name, oflag, mode);
}
