/*
 * Bridges the library's callbacks to the owner's handler through a channel. PcEventSender turns
 * each synchronous callback into a PcEvent that owns its data and pushes it onto the channel. The
 * spawned deliver task awaits each handler call before it receives the next event, so handlers run
 * one at a time in send order. The task ends when recv() yields no event.
 */
#include "webrtc_async/listener.h"

#include "mlog/log.h"
#include "runner/spawn.h"

namespace webrtc_async {
namespace {

asio::awaitable<void> deliver(runner::Receiver<PcEvent> events,
                              std::unique_ptr<PcEventHandler> handler) {
  // The handler is owned by this coroutine and is destroyed when the loop ends.
  while (auto event = co_await events.recv()) {
    if (auto* e = std::get_if<NegotiationNeeded>(&*event)) {
      co_await handler->on_negotiation_needed(e->pc_id, e->event_id);
    } else if (auto* e = std::get_if<IceConnectionChange>(&*event)) {
      co_await handler->on_ice_connection_change(e->pc_id, e->state);
    } else if (auto* e = std::get_if<OnLocalCandidate>(&*event)) {
      co_await handler->on_local_candidate(e->pc_id, std::move(e->sdp_candidate),
                                           std::move(e->sdp_mid), e->m_line_index,
                                           std::move(e->user_name_fragment));
    } else if (auto* e = std::get_if<MediaSourceEnded>(&*event)) {
      co_await handler->on_media_source_ended(e->pc_id);
    }
  }
}

}  // namespace

void PcEventSender::send(PcEvent event, const char* failure) {
  // A failed send only logs a warning and drops the event; each prefix ends in ": " so the message
  // reads, for example, "Failed to send NegotiationNeeded event: channel closed".
  if (!tx_.send(std::move(event))) MLOG_WARN("webrtc_async::listener", "{}channel closed", failure);
}

void PcEventSender::on_negotiation_needed(uint64_t pc_id, uint32_t event_id) {
  send(NegotiationNeeded{pc_id, event_id}, "Failed to send NegotiationNeeded event: ");
}

void PcEventSender::on_ice_connection_change(uint64_t pc_id, webrtc::IceConnectionState state) {
  send(IceConnectionChange{pc_id, state}, "Failed to send IceConnectionChange event: ");
}

void PcEventSender::on_local_candidate(uint64_t pc_id, std::string_view sdp_candidate,
                                       std::string_view sdp_mid, int32_t m_line_index,
                                       std::string_view user_name_fragment) {
  // The views are copied into owned strings because the event is read later by the receiving task.
  send(OnLocalCandidate{pc_id, std::string(sdp_candidate), std::string(sdp_mid), m_line_index,
                        std::string(user_name_fragment)},
       "Failed to send OnLocalCandidate event: ");
}

void PcEventSender::on_media_source_ended(uint64_t pc_id) {
  send(MediaSourceEnded{pc_id}, "Failed to send MediaSourceEnded event: ");
}

std::unique_ptr<PcEventSender> spawn_pc_event_listener(asio::any_io_executor executor,
                                                       std::unique_ptr<PcEventHandler> handler) {
  // The receiving end moves into the task and the sending end into the returned listener.
  auto [tx, rx] = runner::channel<PcEvent>();
  runner::spawn(executor, deliver(std::move(rx), std::move(handler)));
  return std::make_unique<PcEventSender>(std::move(tx));
}

}  // namespace webrtc_async
