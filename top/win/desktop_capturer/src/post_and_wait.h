// Runs a callable on an event loop and waits for its result or exception.
// On a thread that is running that loop the callable runs at once, so a
// task of the loop can call it without waiting on its own queue.
#pragma once

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <future>
#include <memory>
#include <type_traits>

namespace velto {

template <class F>
std::invoke_result_t<F&> PostAndWait(boost::asio::io_context& io_context, F& callable) {
  using R = std::invoke_result_t<F&>;
  auto promise = std::make_shared<std::promise<R>>();
  std::future<R> future = promise->get_future();
  // The callable is not copied: the wait below keeps it alive.
  boost::asio::dispatch(io_context, [f = &callable, promise] {
    try {
      if constexpr (std::is_void_v<R>) {
        (*f)();
        promise->set_value();
      } else {
        promise->set_value((*f)());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return future.get();
}

}  // namespace velto
