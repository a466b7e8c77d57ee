/*
 * Runs one awaitable to completion on a private single-threaded io_context, blocking the caller,
 * then returns its value or rethrows its exception.
 */
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>

namespace webrtc_async {

template <class V>
V block_on(asio::awaitable<V> call) {
  asio::io_context io(1);
  std::optional<V> result;
  std::exception_ptr error;
  asio::co_spawn(io, std::move(call), [&](std::exception_ptr e, V v) {
    error = e;
    if (!e) result.emplace(std::move(v));
  });
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

}  // namespace webrtc_async
