// The library's runtime: one multi-threaded io_context with its worker
// threads. Tasks are spawned detached and counted while alive; threads
// outside it block on a step with block_on. Dropping the runtime stops and
// joins the workers and then destroys the tasks still alive, which release
// what they hold without being resumed.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "runner/asio.h"
#include "webrtc_async/block_on.h"

namespace orvo_client_binding {

// True on a worker thread of any runtime of this library, where nothing may
// block (every delegate callback runs there).
bool on_runtime_worker();

class Runtime {
 public:
  // Terminates the process with "create runtime failed!" when the workers
  // cannot be started.
  static std::unique_ptr<Runtime> build();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }
  void spawn(asio::awaitable<void> task);
  std::size_t alive_tasks();

  // Runs `step` to its end on the calling thread, which must not be a
  // worker: it drives the step itself and sleeps while the step waits.
  template <class V>
  V block_on(asio::awaitable<V> step) {
    return webrtc_async::block_on(std::move(step));
  }

 private:
  explicit Runtime(unsigned threads);

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
};

}  // namespace orvo_client_binding
