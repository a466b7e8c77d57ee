// OrvoService: the one reader of a signalling connection. Hands replies to
// their requests, passes server events on, answers PING with PONG, and ends
// when the connection ends, on a server ERROR or after a silence; at its
// end every request still waiting gets DISCONNECTED.
#pragma once

#include <chrono>
#include <memory>

#include "base_websocket/receiver.h"
#include "orvo/data/event.h"
#include "orvo/session/channel.h"
#include "runner/channel.h"

namespace orvo {

class OrvoService {
 public:
  OrvoService(base_websocket::WebSocketReceiver receiver, runner::Sender<data::OrvoEvents> events,
              std::shared_ptr<Channel> channel, std::shared_ptr<std::atomic<bool>> closed,
              std::chrono::milliseconds silence_timeout)
      : receiver_(std::move(receiver)),
        events_(std::move(events)),
        channel_(std::move(channel)),
        closed_(std::move(closed)),
        silence_timeout_(silence_timeout) {}

  // Runs the service as a detached task on `executor`; its parts are
  // released when it ends.
  static void start(asio::any_io_executor executor, OrvoService service);

  asio::awaitable<void> run();

 private:
  // Handles one text frame; false when the loop must end.
  asio::awaitable<bool> handle_text(const std::string& text);
  asio::awaitable<void> answer_ping(std::uint64_t time_stamp);
  void forward_event(data::OrvoEvents event);

  base_websocket::WebSocketReceiver receiver_;
  runner::Sender<data::OrvoEvents> events_;
  std::shared_ptr<Channel> channel_;
  std::shared_ptr<std::atomic<bool>> closed_;
  std::chrono::milliseconds silence_timeout_;
};

// "p" and the microseconds within the current second of the system clock.
std::string pong_txid(std::chrono::system_clock::time_point now);

}  // namespace orvo
