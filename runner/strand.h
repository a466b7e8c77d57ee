// A strand over an executor. Over an io_context's executor the strand holds
// the concrete executor type, which the type-erased executor keeps in place:
// copying it, and every work guard taken on it, then allocates nothing.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <utility>

#include "runner/asio.h"

namespace runner {

inline asio::any_io_executor make_strand(const asio::any_io_executor& executor) {
  using Plain = asio::io_context::executor_type;
  using Tracked = decltype(asio::require(std::declval<Plain>(),
                                         asio::execution::outstanding_work.tracked));
  if (const auto* plain = executor.target<Plain>()) return asio::make_strand(*plain);
  if (const auto* tracked = executor.target<Tracked>())
    return asio::make_strand(asio::require(*tracked, asio::execution::outstanding_work.untracked));
  return asio::make_strand(executor);
}

}  // namespace runner
