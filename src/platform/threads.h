#pragma once
// Threads that need more than std::thread gives: a stack size of their own and a name.

#include <cstddef>
#include <functional>

namespace orv::platform {

// Runs `body` on a new thread with a stack of `stack_bytes` and the name `name` (a name longer
// than the system keeps, 15 bytes on Linux, is left unset), and waits for it to end. `body` must not throw. 0 once it has
// run, or the system's error number when the thread could not be started (`body` did not run).
int run_on_new_thread(std::size_t stack_bytes, const char* name, const std::function<void()>& body);

}  // namespace orv::platform
