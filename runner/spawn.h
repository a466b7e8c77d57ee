// The one way a detached task starts: spawn() runs it on the executor's
// runtime and counts it there until its coroutine frame is gone, whether it
// ran to its end or the runtime dropped it unfinished. A runtime's teardown
// reads alive_tasks() to wait for its tasks before it goes.
#pragma once

#include <cstddef>

#include "runner/asio.h"

namespace runner {

void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task);

// Tasks started through spawn() on this executor's runtime and not yet ended.
std::size_t alive_tasks(const asio::any_io_executor& executor);

}  // namespace runner
