/*
 * Reads one signalling connection in a loop until it goes silent, a receive fails, a Close frame
 * arrives or the server sends an ERROR event. Replies are handed to the registry by txid without
 * waiting. Every other frame goes through handle_frame, which answers pings, completes session-id
 * registrations on SUBSCRIBED, marks the client closed on ROOM_CLOSE and forwards events to the
 * owner. start moves the service into a detached coroutine, so its parts live exactly as long as
 * run does. Once the loop ends, every request still waiting is given Disconnected.
 */
#include "orvo/session/orvo_service.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "mlog/log.h"
#include "orvo/data/frame.h"
#include "orvo/data/request.h"
#include "orvo/debug/mask.h"
#include "orvo/session/error.h"

namespace orvo {
namespace {

constexpr const char* kOrvoServiceTarget = "orvo::orvo_service";

// The coroutine frame owns the service through the unique_ptr, so the service is destroyed only
// after run has returned.
asio::awaitable<void> run_detached(std::unique_ptr<OrvoService> service) {
  co_await service->run();
  // The service's parts go with it: releasing the receiver closes a
  // connection still open, releasing the events' sender ends the stream.
}

}  // namespace

// Keeps the microsecond count modulo 1,000,000. For example, 5.000123 s after the epoch gives
// "p123". A time before the epoch has a negative count and gives "p0".
std::string pong_txid(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto since = duration_cast<microseconds>(now.time_since_epoch()).count();
  return "p" + std::to_string(since < 0 ? 0 : since % 1'000'000);
}

void OrvoService::start(asio::any_io_executor executor, OrvoService service) {
  // The service is taken by value and moved to the heap so that the caller's copy can go away
  // while the task runs.
  asio::co_spawn(executor, run_detached(std::make_unique<OrvoService>(std::move(service))),
                 asio::detached);
}

void OrvoService::forward_event(data::OrvoEvents event) {
  // The send fails once the owner's receiving end is gone; the event is then dropped with a
  // warning and the loop goes on.
  if (!events_.send(std::move(event))) MLOG_WARN(kOrvoServiceTarget, "orvo_client is dropped");
}

asio::awaitable<void> OrvoService::run() {
  using Clock = base_websocket::WebSocketReceiver::Clock;
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    // WebSocketReceiver::recv_until's steps, waiting in this frame.
    if (receiver_.yield_due()) co_await asio::post(executor, asio::deferred);
    auto received = receiver_.recv_ready();
    if (!received) {
      const auto now = Clock::now();
      std::optional<Clock::time_point> deadline;
      // The deadline is set only when now + silence_timeout_ fits below the clock's maximum;
      // otherwise it is left empty rather than overflowing.
      if (silence_timeout_ < Clock::time_point::max() - now) deadline = now + silence_timeout_;
      // After each wake the loop checks again until a message is ready or the deadline has passed.
      while (!received && !receiver_.past(deadline)) {
        co_await receiver_.wait_here(executor, deadline);
        received = receiver_.recv_ready();
      }
    }
    // An empty result here means the deadline passed without a message, which is treated as
    // silence.
    if (!received) break;  // silence
    if (!*received) {
      MLOG_ERROR(kOrvoServiceTarget, "Websocket receive error: {}", received->error().display());
      break;
    }
    auto& message = **received;
    // Binary frames are skipped and the loop keeps reading; a Close frame ends it.
    if (message.kind == base_websocket::WebSocketMessage::Kind::Binary) {
      MLOG_WARN(kOrvoServiceTarget, "Orvo doesn't support binary message");
      continue;
    }
    if (message.kind == base_websocket::WebSocketMessage::Kind::Close) {
      MLOG_INFO(kOrvoServiceTarget, "Websocket closed by client");
      break;
    }
    // A reply, the frame of nearly every message, is handed over here, without
    // the frames of a handler that may wait.
    auto frame = data::OrvoR::from_text(message.payload);
    if (!frame) {
      // Text that does not parse is logged with its tokens masked, then skipped.
      MLOG_INFO(kOrvoServiceTarget, "[Unkown message] {}", debug::mask_tokens(message.payload));
      continue;
    }
    if (auto* reply = std::get_if<data::OrvoResp>(&frame->value)) {
      // deliver_now is not awaited, so a reply never queues behind a handler that waits.
      channel_->deliver_now(reply->txid, std::move(reply->content));
      continue;
    }
    if (!co_await handle_frame(std::move(*frame))) break;
  }
  // Waiting requests receive Disconnected here, whatever the reason the loop ended.
  co_await channel_->close_all(data::Disconnected{});
  MLOG_INFO(kOrvoServiceTarget, "orvo receiver run quited");
}

asio::awaitable<bool> OrvoService::handle_frame(data::OrvoR frame) {
  if (auto* internal = std::get_if<data::OrvoInternalEvents>(&frame.value)) {
    co_await answer_ping(std::get<data::Ping>(internal->kind).time_stamp);
    co_return true;
  }
  auto& event = std::get<data::OrvoEvents>(frame.value);
  if (auto* error = std::get_if<data::ErrorEvent>(&event.kind)) {
    // Waiting requests are cancelled before the ERROR event is forwarded; the loop then ends.
    co_await channel_->cancel_all();
    auto failure = OrvoError::from_error_reply(error->code, error->reason);
    forward_event(event);
    MLOG_ERROR(kOrvoServiceTarget, "{}", failure.display());
    co_return false;
  }
  if (auto* subscribed = std::get_if<data::Subscribed>(&event.kind)) {
    // SUBSCRIBED completes the request registered under that session id with SUCCESS and is not
    // forwarded.
    co_await channel_->deliver_sid(subscribed->session_id.value, data::SUCCESS{});
    co_return true;
  }
  if (std::holds_alternative<data::RoomClose>(event.kind)) {
    // Set before the event goes on, so that whoever sees it finds the client closed.
    closed_->store(true, std::memory_order_relaxed);
    // Closing the sending half ends the connection; the ROOM_CLOSE event is still forwarded below.
    co_await receiver_.sender().close();
  }
  forward_event(std::move(event));
  co_return true;
}

asio::awaitable<void> OrvoService::answer_ping(std::uint64_t time_stamp) {
  MLOG_DEBUG(kOrvoServiceTarget, "[Got ping]");
  data::OrvoReq pong{data::req::Pong{time_stamp}};
  // The pong carries its own txid from pong_txid rather than one from the client's counter.
  pong.txid = pong_txid(std::chrono::system_clock::now());
  auto text = pong.to_json();
  MLOG_DEBUG(kOrvoServiceTarget, "[Reply pong]");
  (void)co_await receiver_.sender().send(std::move(text));  // the sender logs its own failure
}

}  // namespace orvo
