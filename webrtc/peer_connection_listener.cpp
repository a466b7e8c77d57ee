/*
 * Bridges the media library's C callbacks to a C++ handler for one connection. RtcListener::create
 * gives each handler a process-wide id and wraps both in a heap ListenerRecord. It registers that
 * record as user data together with five extern C functions. Each event callback casts the user
 * data back to the record, checks its input, and forwards the event with the record's id.
 * listener_release frees the record, and every callback body runs inside guarded so exceptions
 * stop there.
 */
#include "webrtc/peer_connection_listener.h"

#include <atomic>

#include "mlog/log.h"
#include "platform/mova_rtc/mova_rtc.h"
#include "webrtc/utf8.h"

namespace webrtc {
namespace {

constexpr std::string_view kPeerConnectionListenerTarget = "webrtc::peer_connection_listener";

// Starts at 1, and fetch_add returns the prior value, so the first registration gets id 1 and the
// next gets 2.
std::atomic<uint64_t> next_pc_id{1};

// Valid only until the library calls listener_release for this user data.
ListenerRecord& record_of(void* user_data) { return *static_cast<ListenerRecord*>(user_data); }

// A failure inside a callback must never travel back into the library.
template <class F>
void guarded(F&& f) noexcept {
  try {
    f();
  } catch (...) {
  }
}

extern "C" void listener_on_negotiation_needed(uint32_t event_id, void* user_data) {
  guarded([&] {
    auto& r = record_of(user_data);
    r.handler->on_negotiation_needed(r.pc_id, event_id);
  });
}

extern "C" void listener_on_ice_connection_change(uint32_t state, void* user_data) {
  guarded([&] {
    auto s = ice_connection_state_from(state);
    // Values above 6 are logged and dropped, and the handler sees no event.
    if (!s) {
      MLOG_ERROR(kPeerConnectionListenerTarget, "please check IceConnectionState");
      return;
    }
    auto& r = record_of(user_data);
    r.handler->on_ice_connection_change(r.pc_id, *s);
  });
}

extern "C" void listener_on_local_candidate(const char* sdp_candidate, const char* sdp_mid,
                                            int32_t m_line_index, const char* user_name_fragment,
                                            void* user_data) {
  guarded([&] {
    if (!sdp_candidate) {
      MLOG_ERROR(kPeerConnectionListenerTarget, "sdp_candidate is null");
      return;
    }
    if (!sdp_mid) {
      MLOG_ERROR(kPeerConnectionListenerTarget, "sdp_mid is null");
      return;
    }
    if (!user_name_fragment) {
      MLOG_ERROR(kPeerConnectionListenerTarget, "user_name_fragment is null");
      return;
    }
    // The views borrow the library's texts, which stay valid only during this call, matching the
    // handler's contract.
    std::string_view candidate(sdp_candidate), mid(sdp_mid), ufrag(user_name_fragment);
    // Each text must be valid UTF-8; the first invalid one is logged and the whole event is
    // dropped.
    if (auto e = check_utf8(candidate)) {
      MLOG_ERROR(kPeerConnectionListenerTarget, "sdp_candidate {}", e->display());
      return;
    }
    if (auto e = check_utf8(mid)) {
      MLOG_ERROR(kPeerConnectionListenerTarget, "sdp_mid {}", e->display());
      return;
    }
    if (auto e = check_utf8(ufrag)) {
      MLOG_ERROR(kPeerConnectionListenerTarget, "user_name_fragment {}", e->display());
      return;
    }
    auto& r = record_of(user_data);
    r.handler->on_local_candidate(r.pc_id, candidate, mid, m_line_index, ufrag);
  });
}

extern "C" void listener_on_media_source_ended(void* user_data) {
  guarded([&] {
    auto& r = record_of(user_data);
    r.handler->on_media_source_ended(r.pc_id);
  });
}

extern "C" void listener_release(void* user_data) {
  guarded([&] {
    auto* r = static_cast<ListenerRecord*>(user_data);
    r->handler.reset();
    delete r;
  });
}

}  // namespace

std::optional<IceConnectionState> ice_connection_state_from(uint32_t value) {
  // Maps only the seven defined values: 4 gives IceConnectionFailed, and 7 gives nullopt.
  if (value > 6) return std::nullopt;
  return static_cast<IceConnectionState>(value);
}

std::string_view display(IceConnectionState state) {
  static constexpr std::string_view texts[] = {"new",    "checking",     "connected", "completed",
                                               "failed", "disconnected", "closed"};
  // Indexed by the enum value, so the array order must match the enum; Failed (4) gives "failed".
  return texts[static_cast<int>(state)];
}

std::string_view debug(IceConnectionState state) {
  static constexpr std::string_view names[] = {
      "IceConnectionNew",    "IceConnectionChecking",     "IceConnectionConnected",
      "IceConnectionCompleted", "IceConnectionFailed", "IceConnectionDisconnected",
      "IceConnectionClosed"};
  return names[static_cast<int>(state)];
}

std::optional<RtcListener> RtcListener::create(std::unique_ptr<PeerConnectionListener> handler) {
  uint64_t pc_id = next_pc_id.fetch_add(1);
  auto* record = new ListenerRecord{std::move(handler), pc_id};
  void* handle = new_peer_connection_listener(
      listener_on_negotiation_needed, listener_on_ice_connection_change,
      listener_on_local_candidate, listener_on_media_source_ended, listener_release, record);
  // When no handle comes back, the record is freed here and the id stays consumed.
  if (!handle) {
    delete record;
    return std::nullopt;
  }
  return RtcListener(pc_id, record, handle);
}

RtcListener::RtcListener(RtcListener&& other) noexcept
    : pc_id_(other.pc_id_), record_(other.record_), handle_(other.handle_) {
  // Clearing the source's handle makes its destructor skip the release, so the reference is
  // released once.
  other.handle_ = nullptr;
  other.record_ = nullptr;
}

RtcListener::~RtcListener() {
  // Drops this registration's handle reference; the record itself is freed by the library through
  // listener_release, not here.
  if (handle_) release_ref_count(handle_);
}

}  // namespace webrtc
