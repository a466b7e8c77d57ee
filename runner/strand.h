// A strand of the io_context that an executor runs on, in the concrete
// type: copying it, and every work guard taken on it, allocates nothing
// and goes through no type erasure.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <optional>
#include <utility>

#include "runner/asio.h"

namespace runner {

using IoStrand = asio::strand<asio::io_context::executor_type>;

// The io_context's own executor under `executor`: the executor itself,
// with or without work tracking, or the one a strand runs on.
inline std::optional<asio::io_context::executor_type> io_executor_of(
    const asio::any_io_executor& executor) {
  using Plain = asio::io_context::executor_type;
  using Tracked = decltype(asio::require(std::declval<Plain>(),
                                         asio::execution::outstanding_work.tracked));
  if (const auto* plain = executor.target<Plain>()) return *plain;
  if (const auto* tracked = executor.target<Tracked>())
    return asio::require(*tracked, asio::execution::outstanding_work.untracked);
  if (const auto* strand = executor.target<asio::strand<Plain>>()) return strand->get_inner_executor();
  if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>())
    return io_executor_of(strand->get_inner_executor());
  return std::nullopt;
}

// Empty when the executor does not run on an io_context.
inline std::optional<IoStrand> make_strand(const asio::any_io_executor& executor) {
  if (auto io = io_executor_of(executor)) return asio::make_strand(*io);
  return std::nullopt;
}

}  // namespace runner
