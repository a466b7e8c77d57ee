/*
 * The bodies of posted tasks, run on the owner's task: each asks the owner for its current pc_id
 * and calls the owner's handler only when it equals the event's connection. Otherwise one warning
 * is logged under kTarget and nothing else happens.
 */
#include "orvo_client/webrtc_listener.h"

#include "mlog/log.h"

namespace orvo_client::dispatch {

namespace {
// An empty current never matches, so an owner without a connection warns for every event.
bool is_current(const PcEventOwner& owner, std::uint64_t pc_id) {
  auto current = owner.pc_id();
  return current && *current == pc_id;
}
}  // namespace

asio::awaitable<void> negotiation_needed(PcEventOwner& owner, std::uint64_t pc_id,
                                         std::uint32_t event_id) {
  if (!is_current(owner, pc_id)) {
    MLOG_WARN(kTarget, "Ignoring negotiation needed event({}) for unknown pc_id: {}", event_id,
              pc_id);
    co_return;
  }
  co_await owner.on_negotiation_needed_event(event_id);
}

asio::awaitable<void> ice_connection_change(PcEventOwner& owner, std::uint64_t pc_id,
                                            webrtc::IceConnectionState new_state) {
  if (!is_current(owner, pc_id)) {
    MLOG_WARN(kTarget, "Ignoring ice connection change event({}) for unknown pc_id: {}",
              webrtc::display(new_state), pc_id);
    co_return;
  }
  co_await owner.on_ice_connection_change(new_state);
}

asio::awaitable<void> media_source_ended(PcEventOwner& owner, std::uint64_t pc_id) {
  if (!is_current(owner, pc_id)) {
    MLOG_WARN(kTarget, "Ignoring media source ended event for unknown pc_id: {}", pc_id);
    co_return;
  }
  co_await owner.on_media_source_ended();
}

}  // namespace orvo_client::dispatch
