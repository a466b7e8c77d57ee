// A runtime of two threads, as the binding has, for tests that drive
// coroutines from plain test code: run() starts one on it and blocks until
// it gives its value.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "runner/asio.h"

namespace pelora::tests {

class Runtime {
 public:
  Runtime() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }

  // `f` returns the awaitable to run; its value comes back here.
  template <class F>
  auto run(F f) {
    return spawn(std::move(f)).get();
  }
  // The same without waiting: the value comes through the future. `f`
  // lives as long as its awaitable runs (a coroutine lambda's captures).
  template <class F>
  auto spawn(F f) {
    using T = typename decltype(f())::value_type;
    auto done = std::make_shared<std::promise<T>>();
    auto future = done->get_future();
    asio::co_spawn(io_, settle<T>(std::move(f), std::move(done)), asio::detached);
    return future;
  }

 private:
  template <class T, class F>
  static asio::awaitable<void> settle(F f, std::shared_ptr<std::promise<T>> done) {
    if constexpr (std::is_void_v<T>) {
      co_await f();
      done->set_value();
    } else {
      done->set_value(co_await f());
    }
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
};

}  // namespace pelora::tests
