/* Preloaded into the zx4 binary by the JACK tests: every thread that libjack
   starts begins late (ZX4_LATE_THREAD_MS, 1500 by default), as on a loaded or
   swapping machine where a new thread waits that long for its first slice of
   CPU or its first page. libjack gives up on a thread that has not reported
   within about a second, so a process that survives this survives a busy
   machine.

   A thread counts as libjack's when libjack is on the stack that creates it:
   started by libjack directly or through a thread creator it calls. Each late
   thread adds a line to the file ZX4_LATE_THREAD_LOG names, so a test can
   tell that libjack started threads, or none. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct late_start {
  void *(*function)(void *);
  void *argument;
};

static void *start_late(void *hand_over) {
  struct late_start start = *(struct late_start *)hand_over;
  free(hand_over);
  const char *ms = getenv("ZX4_LATE_THREAD_MS");
  usleep((useconds_t)(ms ? atol(ms) : 1500) * 1000);
  return start.function(start.argument);
}

static int in_libjack(const void *address) {
  Dl_info info;
  return dladdr(address, &info) && info.dli_fname && strstr(info.dli_fname, "libjack");
}

static int created_by_libjack(void *(*function)(void *)) {
  if (in_libjack((const void *)function)) return 1;
  void *frames[32];
  const int depth = backtrace(frames, 32);
  for (int i = 1; i < depth; ++i) {
    if (in_libjack(frames[i])) return 1;
  }
  return 0;
}

static void note_late_thread(void) {
  const char *log = getenv("ZX4_LATE_THREAD_LOG");
  if (!log) return;
  const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!write(fd, "late\n", 5);
  close(fd);
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*function)(void *), void *argument) {
  static int (*real)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  if (!real) real = dlsym(RTLD_NEXT, "pthread_create");
  if (!created_by_libjack(function)) return real(thread, attributes, function, argument);
  struct late_start *start = malloc(sizeof *start);
  if (!start) return real(thread, attributes, function, argument);
  start->function = function;
  start->argument = argument;
  note_late_thread();
  const int failed = real(thread, attributes, start_late, start);
  if (failed) free(start);
  return failed;
}
