/*
 * Coroutine that suspends for a duration on a steady timer bound to its own executor.
 */
#include "runner/tests/sleep.h"

#include <boost/asio/steady_timer.hpp>

namespace runner::testing {

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace runner::testing
