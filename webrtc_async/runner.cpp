/*
 * Starts a detached thread with a 2 MiB stack that runs the given callable once, and returns
 * pthread_create's error code, 0 on success.
 */
#include "webrtc_async/runner.h"

#include <pthread.h>

namespace webrtc_async {

int start_detached_thread(std::function<void()> main) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 2 * 1024 * 1024);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* boxed = new std::function<void()>(std::move(main));
  pthread_t thread;
  int err = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        // The new thread takes ownership of the boxed callable and frees it after the call
        // returns.
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(arg));
        (*f)();
        return nullptr;
      },
      boxed);
  pthread_attr_destroy(&attr);
  if (err != 0) delete boxed;  // the owned target goes with it, on this thread
  return err;
}

}  // namespace webrtc_async
