// Runs one coroutine on a multi-threaded io_context until it completes.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "runner/asio.h"

namespace runner::testing {

template <class T>
T run_async(asio::awaitable<T> coro, int threads = 3) {
  asio::io_context io;
  std::exception_ptr error;
  // For void T a bool placeholder keeps the declaration valid; otherwise an optional holds the
  // value, since T need not be default-constructible.
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(io, std::move(coro), [&](std::exception_ptr e) {
      error = e;
      io.stop();
    });
  } else {
    asio::co_spawn(io, std::move(coro), [&](std::exception_ptr e, T v) {
      error = e;
      if (!e) result.emplace(std::move(v));
      // Stopping the context makes every run() return, the pool threads' included, even if other
      // work is still queued.
      io.stop();
    });
  }
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread runs the context too: threads = 3 adds two threads.
  for (int i = 1; i < threads; ++i) pool.emplace_back([&] { io.run(); });
  io.run();
  for (auto& t : pool) t.join();
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace runner::testing
