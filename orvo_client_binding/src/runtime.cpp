/*
 * Starts a pool of worker threads that all run one io_context. Each worker marks itself in a
 * thread-local flag before it runs. The work guard keeps run() from returning while the queue is
 * empty. Teardown stops the context, joins every worker and only then drops the guard.
 */
#include "orvo_client_binding/src/runtime.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

#include "runner/spawn.h"

namespace orvo_client_binding {
namespace {
// Set only by worker threads, before they run the context, and never cleared. Other threads always
// read false.
thread_local bool t_runtime_worker = false;
}  // namespace

bool on_runtime_worker() { return t_runtime_worker; }

// The thread count is given to the io_context as its concurrency hint.
Runtime::Runtime(unsigned threads) : io_(static_cast<int>(threads)), work_(io_.get_executor()) {}

std::unique_ptr<Runtime> Runtime::build() {
  // hardware_concurrency may return 0, and max raises any count below 2 to 2. Example: 0 gives 2,
  // 8 gives 8.
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  std::unique_ptr<Runtime> runtime(new Runtime(threads));
  try {
    for (unsigned i = 0; i < threads; ++i) {
      runtime->workers_.emplace_back([io = &runtime->io_] {
        t_runtime_worker = true;
        io->run();
      });
    }
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "create runtime failed!: %s\n", e.what());
    std::fflush(stderr);
    // A runtime with only some of its workers cannot be returned, so a thread-creation failure
    // ends the process.
    std::terminate();
  }
  return runtime;
}

Runtime::~Runtime() {
  io_.stop();
  for (auto& t : workers_) t.join();
  // Dropped only after the joins, so no worker's run() returns early because the queue ran out of
  // work.
  work_.reset();
  // io_'s destructor now destroys the tasks that did not finish.
}

void Runtime::spawn(asio::awaitable<void> task) { runner::spawn(io_.get_executor(), std::move(task)); }

std::size_t Runtime::alive_tasks() { return runner::alive_tasks(io_.get_executor()); }

}  // namespace orvo_client_binding
