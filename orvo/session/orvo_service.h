// OrvoService: the one reader of a signalling connection. Hands replies to
// their requests, passes server events on, answers PING with PONG, and ends
// when the connection ends, on a server ERROR or after a silence; at its
// end every request still waiting gets DISCONNECTED.
#pragma once

#include <chrono>
#include <memory>

#include "base_websocket/receiver.h"
#include "orvo/data/event.h"
#include "orvo/data/frame.h"
#include "orvo/session/channel.h"
#include "runner/channel.h"

namespace orvo {

class OrvoService {
 public:
  OrvoService(base_websocket::WebSocketReceiver receiver, runner::Sender<data::OrvoEvents> events,
              std::shared_ptr<Channel> channel, std::shared_ptr<std::atomic<bool>> closed,
              std::chrono::milliseconds silence_timeout)
      : silence_timeout_(silence_timeout),
        closed_(std::move(closed)),
        channel_(std::move(channel)),
        events_(std::move(events)),
        receiver_(std::move(receiver)) {}

  // Runs the service as a detached task on `executor`; its parts are
  // released when it ends.
  static void start(asio::any_io_executor executor, OrvoService service);

  asio::awaitable<void> run();

 private:
  // Handles one frame that is no reply; false when the loop must end.
  asio::awaitable<bool> handle_frame(data::OrvoR frame);
  asio::awaitable<void> answer_ping(std::uint64_t time_stamp);
  void forward_event(data::OrvoEvents event);

  // Declared in reverse so that they go in this order: the connection
  // (closing it if still open), the event stream (ending it), the registry
  // and the closed flag.
  std::chrono::milliseconds silence_timeout_;
  std::shared_ptr<std::atomic<bool>> closed_;
  std::shared_ptr<Channel> channel_;
  runner::Sender<data::OrvoEvents> events_;
  base_websocket::WebSocketReceiver receiver_;
};

// "p" and the microseconds within the current second of the system clock.
std::string pong_txid(std::chrono::system_clock::time_point now);

}  // namespace orvo
