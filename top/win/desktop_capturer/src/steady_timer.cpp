#include "top/win/desktop_capturer/src/steady_timer.h"

#include <boost/asio/error.hpp>
#include <chrono>

namespace velto {

SteadyTimer::SteadyTimer(boost::asio::io_context& io_context)
    : timer_(std::make_shared<boost::asio::steady_timer>(io_context)) {}

SteadyTimer::~SteadyTimer() {
  Cancel();
  timer_.reset();
  *alive_ = false;
}

void SteadyTimer::Start(int milliseconds) {
  timer_->expires_after(std::chrono::milliseconds(milliseconds));
  // The handler holds the timer and the flag current now: a later Cancel
  // turns this flag off, so a queued expiry no longer reaches `this`.
  timer_->async_wait([this, alive = alive_, timer = timer_](const boost::system::error_code& ec) {
    if (!*alive || ec == boost::asio::error::operation_aborted) return;
    armed_ = false;
    timeout.emit();
  });
  armed_ = true;
}

void SteadyTimer::Cancel() {
  *alive_ = false;
  alive_ = std::make_shared<bool>(true);
  if (timer_) timer_->cancel();
  armed_ = false;
}

}  // namespace velto
