// Registration of one connection's event handler with the media library and
// the callbacks through which the library reports the connection's events.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace webrtc {

enum class IceConnectionState : uint8_t {
  IceConnectionNew = 0,
  IceConnectionChecking = 1,
  IceConnectionConnected = 2,
  IceConnectionCompleted = 3,
  IceConnectionFailed = 4,
  IceConnectionDisconnected = 5,
  IceConnectionClosed = 6,
};

// Values 0 to 6; anything else is no state.
std::optional<IceConnectionState> ice_connection_state_from(uint32_t value);
std::string_view display(IceConnectionState state);  // "new", "checking", ...
std::string_view debug(IceConnectionState state);    // "IceConnectionNew", ...

// The handler of one connection's events. Called on the library's threads;
// must not block. Texts are borrowed for the duration of the call.
class PeerConnectionListener {
 public:
  virtual ~PeerConnectionListener() = default;
  virtual void on_negotiation_needed(uint64_t pc_id, uint32_t event_id) = 0;
  virtual void on_ice_connection_change(uint64_t pc_id, IceConnectionState state) = 0;
  virtual void on_local_candidate(uint64_t pc_id, std::string_view sdp_candidate,
                                  std::string_view sdp_mid, int32_t m_line_index,
                                  std::string_view user_name_fragment) = 0;
  virtual void on_media_source_ended(uint64_t pc_id) = 0;
};

// The user data registered with the library: freed only by the library's
// release callback, after its last event.
struct ListenerRecord {
  std::unique_ptr<PeerConnectionListener> handler;
  uint64_t pc_id;
};

// One registration, owning one reference to the library's listener handle.
class RtcListener {
 public:
  // Takes the next process-wide pc_id (consumed even when the library refuses)
  // and registers the handler. Nothing when the library gives no handle.
  static std::optional<RtcListener> create(std::unique_ptr<PeerConnectionListener> handler);

  RtcListener(RtcListener&& other) noexcept;
  RtcListener& operator=(RtcListener&&) = delete;
  ~RtcListener();

  uint64_t pc_id() const { return pc_id_; }
  void* handle() const { return handle_; }

 private:
  RtcListener(uint64_t pc_id, ListenerRecord* record, void* handle)
      : pc_id_(pc_id), record_(record), handle_(handle) {}

  uint64_t pc_id_;
  ListenerRecord* record_;  // not owned
  void* handle_;
};

}  // namespace webrtc
