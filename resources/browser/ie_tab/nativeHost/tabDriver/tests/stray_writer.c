/* Preloaded into the host by a test: from shortly after the host takes its
   copy of descriptor 1 (its dup(1) at start-up), a thread of this library
   keeps writing to descriptor 1, as a careless library would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

static void* write_forever(void* arg) {
  (void)arg;
  static const char text[] = "stray output\n";
  usleep(50 * 1000);
  for (;;) {
    if (write(1, text, strlen(text)) < 0) return 0;
    usleep(100);
  }
  return 0;
}

int dup(int oldfd) {
  static int started = 0;
  int (*real_dup)(int) = (int (*)(int))dlsym(RTLD_NEXT, "dup");
  int result = real_dup(oldfd);
  if (oldfd == 1 && !started) {
    pthread_t thread;
    started = 1;
    pthread_create(&thread, 0, write_forever, 0);
    pthread_detach(thread);
  }
  return result;
}
