/*
 * Starts one pthread with a chosen stack size, hands it a pointer to a job on the caller's stack,
 * and joins it.
 */
#include "platform/threads.h"

#include <pthread.h>

namespace orv::platform {

int run_on_new_thread(std::size_t stack_bytes, const char* name, const std::function<void()>& body) {
  struct Job {
    const std::function<void()>* body;
    const char* name;
  } job{&body, name};
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) return rc;
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t t;
  if (rc == 0) {
    rc = pthread_create(
        &t, &attr,
        [](void* p) -> void* {
          const auto* j = static_cast<const Job*>(p);
          pthread_setname_np(pthread_self(), j->name);
          (*j->body)();
          return nullptr;
        },
        &job);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return rc;
  // Returning before the join would leave the thread with a dangling pointer to job.
  pthread_join(t, nullptr);
  return 0;
}

}  // namespace orv::platform
