// A one-shot timer on an event loop whose expiry fires `timeout` there.
// Cancelling (or arming again) makes an expiry already queued do nothing.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "top/orvo_sdk/src/zutil/signal.h"

namespace velto {

class SteadyTimer {
 public:
  explicit SteadyTimer(boost::asio::io_context& io_context);
  ~SteadyTimer();
  SteadyTimer(const SteadyTimer&) = delete;
  SteadyTimer& operator=(const SteadyTimer&) = delete;

  void Start(int milliseconds);
  void Cancel();
  bool armed() const { return armed_; }

  zutil::signal<> timeout;

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<boost::asio::steady_timer> timer_;
  bool armed_ = false;
};

}  // namespace velto
