// Every deadline of the asynchronous core, from one record, so that tests can
// run them scaled down.
#pragma once

#include <chrono>

namespace runner {

struct Timings {
  std::chrono::milliseconds reply_timeout{60'000};    // a signalling request's reply
  std::chrono::milliseconds silence_timeout{20'000};  // a connection without incoming messages
  std::chrono::milliseconds stats_interval{5'000};    // the statistics tick of senders and receivers
  std::chrono::milliseconds recovery_window{50'000};  // recovering a lost connection
  // Resolve, TCP connect, TLS handshake and websocket upgrade together: a
  // stalled server must not hang a join, a recovery or a leave.
  std::chrono::milliseconds connect_timeout{30'000};
  // How long our close frame waits for the peer's answer.
  std::chrono::milliseconds close_timeout{5'000};
  // Between two attempts of a recovery within its window.
  std::chrono::milliseconds recovery_pause{2'000};
  // A receiver without loss for this long asks for the next spatial layer up.
  std::chrono::milliseconds layer_climb_after{10'000};
  // A receiver whose renderers have been gone for longer than this stops.
  std::chrono::milliseconds no_render_limit{29'000};
};

}  // namespace runner
