// A coroutine that waits on its executor's timer, for the runtime's tests.
#pragma once

#include <chrono>

#include "runner/asio.h"

namespace runner::testing {

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

}  // namespace runner::testing
