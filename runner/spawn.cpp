#include "runner/spawn.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

#include <atomic>
#include <memory>

namespace runner {
namespace {

// One count per runtime, kept as an asio service of its execution context.
// The count itself is shared so that a frame destroyed after the service
// still has it.
class TaskCount final : public asio::execution_context::service {
 public:
  using key_type = TaskCount;
  static inline asio::execution_context::id id;

  explicit TaskCount(asio::execution_context& context) : service(context) {}

  std::shared_ptr<std::atomic<std::size_t>> alive = std::make_shared<std::atomic<std::size_t>>(0);

 private:
  void shutdown() override {}
};

TaskCount& count_of(const asio::any_io_executor& executor) {
  auto& context = asio::query(executor, asio::execution::context);
  return asio::use_service<TaskCount>(context);
}

// Lives in the task's frame: counts down whichever way the frame goes.
struct Alive {
  explicit Alive(std::shared_ptr<std::atomic<std::size_t>> n) : n(std::move(n)) {}
  Alive(const Alive&) = delete;
  Alive& operator=(const Alive&) = delete;
  ~Alive() { n->fetch_sub(1, std::memory_order_acq_rel); }
  std::shared_ptr<std::atomic<std::size_t>> n;
};

asio::awaitable<void> counted(std::shared_ptr<std::atomic<std::size_t>> n,
                              asio::awaitable<void> task) {
  Alive alive(std::move(n));
  co_await std::move(task);
}

}  // namespace

void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task) {
  auto n = count_of(executor).alive;
  n->fetch_add(1, std::memory_order_acq_rel);
  asio::co_spawn(executor, counted(std::move(n), std::move(task)), asio::detached);
}

std::size_t alive_tasks(const asio::any_io_executor& executor) {
  return count_of(executor).alive->load(std::memory_order_acquire);
}

}  // namespace runner
