// ConferenceListener: everything the caller learns of a conference, as 19
// awaitable operations in slot order; and ListenerWrap, through which every
// part of the engine calls it, so that once a conference has disabled its
// wrapper no further call reaches the caller.
//
// Text views are borrowed until the awaited call completes: callers pass
// texts that outlive the co_await (named values, not temporaries).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "orvo/data/comm.h"
#include "orvo_client/client_error.h"
#include "orvo_client/conference/members.h"
#include "orvo_client/device_state.h"
#include "orvo_client/video_layer.h"
#include "runner/asio.h"
#include "webrtc/rtc_stats/text_form.h"

namespace orvo_client {

// The user ids of the peers that are talking.
using TalkingSet = std::unordered_set<std::string>;

// The five link figures of every statistics call, in this order:
// rtt_in_ms, jitter (ms), byte rate, packets lost, fraction lost.
class ConferenceListener {
 public:
  // Virtual, so destroying an implementer through a ConferenceListener pointer runs its own
  // destructor.
  virtual ~ConferenceListener() = default;

  // One of only two slots that take ownership of their arguments: the error arrives by value and
  // ListenerWrap moves it in.
  virtual asio::awaitable<void> on_terminate(OrvoClientError error) = 0;                    // 0
  // The other owning slot: a whole user list and TalkingSet arrive in one call, both moved in by
  // the wrapper, unlike slots 2 and 3, which carry one user at a time.
  virtual asio::awaitable<void> on_recovered(std::vector<ConferenceUser> users,
                                             TalkingSet talking) = 0;                        // 1
  // user_id and name are borrowed views; an implementer that keeps either past its own completion
  // must copy it into a std::string first.
  virtual asio::awaitable<void> on_user_joined(std::string_view user_id,
                                               std::string_view name) = 0;                   // 2
  virtual asio::awaitable<void> on_user_left(std::string_view user_id) = 0;                  // 3
  // video uses the peer-side enum from device_state.h; layers is a plain 32-bit value that the
  // wrapper passes through untouched.
  virtual asio::awaitable<void> on_peer_normal_state_updated(std::string_view user_id,
                                                             OrvoSdkRemoteDeviceState video,
                                                             std::uint32_t layers) = 0;      // 4
  // Logs "on_spatial_layer_updated <id> <layer>" unless replaced.
  virtual asio::awaitable<void> on_spatial_layer_updated(std::string_view user_id,
                                                         VideoLayer layer);                  // 5
  // Audio presence for a peer comes as a bare flag here, apart from the video state of slot 4.
  virtual asio::awaitable<void> on_peer_audio_state_updated(std::string_view user_id,
                                                            bool has_audio) = 0;             // 6
  // The screen slot joins video state, audio flag and layers in one call and adds rect, a raw
  // pointer the listener does not own and may only read while its call runs.
  virtual asio::awaitable<void> on_peer_screen_state_updated(
      std::string_view user_id, OrvoSdkRemoteDeviceState video, bool has_audio,
      std::uint32_t layers, const orvo::data::Rectangle* rect) = 0;                          // 7
  // Peer talking change keyed by user id; slot 9 is the own-client counterpart and takes no id.
  virtual asio::awaitable<void> on_talking_state(std::string_view user_id, bool talking) = 0;  // 8
  virtual asio::awaitable<void> on_my_talking_state(bool talking) = 0;                        // 9
  // Slots 10 to 12 report the own devices with OrvoSdkMediaConnectState, whose numbers differ from
  // the peer enum's (Connecting is 3 there and 1 here), so a value of one must never be cast into
  // the other.
  virtual asio::awaitable<void> on_my_camera_update(OrvoSdkMediaConnectState state) = 0;      // 10
  virtual asio::awaitable<void> on_my_microphone_update(OrvoSdkMediaConnectState state) = 0;  // 11
  virtual asio::awaitable<void> on_my_screen_update(OrvoSdkMediaConnectState state) = 0;      // 12
  // Microphone stats carry only the five link figures named above the class.
  virtual asio::awaitable<void> on_my_mic_stats(std::uint64_t rtt_in_ms, double jitter,
                                                double byte_rate, std::uint64_t packets_lost,
                                                double fraction_lost) = 0;                   // 13
  // After the five link figures come width, height, fps and a webrtc::QualityLimitationReason;
  // slot 15 has exactly the same shape for the screen.
  virtual asio::awaitable<void> on_my_camera_stats(std::uint64_t rtt_in_ms, double jitter,
                                                   double byte_rate, std::uint64_t packets_lost,
                                                   double fraction_lost, std::uint32_t width,
                                                   std::uint32_t height, std::uint32_t fps,
                                                   webrtc::QualityLimitationReason reason) = 0;  // 14
  virtual asio::awaitable<void> on_my_screen_stats(std::uint64_t rtt_in_ms, double jitter,
                                                   double byte_rate, std::uint64_t packets_lost,
                                                   double fraction_lost, std::uint32_t width,
                                                   std::uint32_t height, std::uint32_t fps,
                                                   webrtc::QualityLimitationReason reason) = 0;  // 15
  // Peer stats put the user id first and stop at fps, with no limitation reason; slot 17 has the
  // same shape for a peer's screen.
  virtual asio::awaitable<void> on_peer_camera_stats(std::string_view user_id,
                                                     std::uint64_t rtt_in_ms, double jitter,
                                                     double byte_rate, std::uint64_t packets_lost,
                                                     double fraction_lost, std::uint32_t width,
                                                     std::uint32_t height, std::uint32_t fps) = 0;  // 16
  virtual asio::awaitable<void> on_peer_screen_stats(std::string_view user_id,
                                                     std::uint64_t rtt_in_ms, double jitter,
                                                     double byte_rate, std::uint64_t packets_lost,
                                                     double fraction_lost, std::uint32_t width,
                                                     std::uint32_t height, std::uint32_t fps) = 0;  // 17
  // No user id and no video figures: one set of the five link figures for audio.
  virtual asio::awaitable<void> on_global_audio_stats(std::uint64_t rtt_in_ms, double jitter,
                                                      double byte_rate, std::uint64_t packets_lost,
                                                      double fraction_lost) = 0;              // 18
};

// One per conference; every copy shares the enabled flag and the listener.
// Each call reads the flag once, when it starts: a call that has started
// runs to its end even if the wrapper is disabled meanwhile; later calls
// drop their arguments and complete at once.
class ListenerWrap {
 public:
  // Makes a fresh flag set to true, so each wrapper built here starts enabled with a flag of its
  // own; only copies of it share that flag.
  explicit ListenerWrap(std::shared_ptr<ConferenceListener> listener)
      : enabled_(std::make_shared<std::atomic<bool>>(true)), listener_(std::move(listener)) {}

  // For good: no copy of this conference's wrapper forwards again.
  void disable() const { enabled_->store(false); }
  // Reports the flag at this instant only; every forwarding call reads the flag again on its own,
  // so true here does not promise that the next call will reach the listener.
  bool is_enabled() const { return enabled_->load(); }

  // The forwarding methods are const because they touch only what the two shared pointers point
  // at, so a const wrapper can still forward and be disabled.
  asio::awaitable<void> on_terminate(OrvoClientError error) const;
  // Takes its containers by value so a caller can move them in; the wrapper then moves them on to
  // the listener.
  asio::awaitable<void> on_recovered(std::vector<ConferenceUser> users, TalkingSet talking) const;
  asio::awaitable<void> on_user_joined(std::string_view user_id, std::string_view name) const;
  asio::awaitable<void> on_user_left(std::string_view user_id) const;
  asio::awaitable<void> on_peer_normal_state_updated(std::string_view user_id,
                                                     OrvoSdkRemoteDeviceState video,
                                                     std::uint32_t layers) const;
  // Forwards slot 5; unless the listener overrides it, this ends in the default log line.
  asio::awaitable<void> on_spatial_layer_updated(std::string_view user_id, VideoLayer layer) const;
  asio::awaitable<void> on_peer_audio_state_updated(std::string_view user_id, bool has_audio) const;
  // rect is only passed along: the wrapper neither reads nor keeps it.
  asio::awaitable<void> on_peer_screen_state_updated(std::string_view user_id,
                                                     OrvoSdkRemoteDeviceState video, bool has_audio,
                                                     std::uint32_t layers,
                                                     const orvo::data::Rectangle* rect) const;
  asio::awaitable<void> on_talking_state(std::string_view user_id, bool talking) const;
  asio::awaitable<void> on_my_talking_state(bool talking) const;
  asio::awaitable<void> on_my_camera_update(OrvoSdkMediaConnectState state) const;
  asio::awaitable<void> on_my_microphone_update(OrvoSdkMediaConnectState state) const;
  asio::awaitable<void> on_my_screen_update(OrvoSdkMediaConnectState state) const;
  // Each stats method mirrors its listener slot's parameter list one to one, so a new figure has
  // to be added here, in the listener slot and in the forwarding definition alike.
  asio::awaitable<void> on_my_mic_stats(std::uint64_t rtt_in_ms, double jitter, double byte_rate,
                                        std::uint64_t packets_lost, double fraction_lost) const;
  asio::awaitable<void> on_my_camera_stats(std::uint64_t rtt_in_ms, double jitter,
                                           double byte_rate, std::uint64_t packets_lost,
                                           double fraction_lost, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t fps,
                                           webrtc::QualityLimitationReason reason) const;
  asio::awaitable<void> on_my_screen_stats(std::uint64_t rtt_in_ms, double jitter,
                                           double byte_rate, std::uint64_t packets_lost,
                                           double fraction_lost, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t fps,
                                           webrtc::QualityLimitationReason reason) const;
  asio::awaitable<void> on_peer_camera_stats(std::string_view user_id, std::uint64_t rtt_in_ms,
                                             double jitter, double byte_rate,
                                             std::uint64_t packets_lost, double fraction_lost,
                                             std::uint32_t width, std::uint32_t height,
                                             std::uint32_t fps) const;
  asio::awaitable<void> on_peer_screen_stats(std::string_view user_id, std::uint64_t rtt_in_ms,
                                             double jitter, double byte_rate,
                                             std::uint64_t packets_lost, double fraction_lost,
                                             std::uint32_t width, std::uint32_t height,
                                             std::uint32_t fps) const;
  asio::awaitable<void> on_global_audio_stats(std::uint64_t rtt_in_ms, double jitter,
                                              double byte_rate, std::uint64_t packets_lost,
                                              double fraction_lost) const;

 private:
  // Held on the heap so every copy of the wrapper sees the one flag and disable() can store
  // through a const wrapper; atomic, so the loads and that store may come from different threads
  // without a data race.
  std::shared_ptr<std::atomic<bool>> enabled_;
  // Shared with every copy and with each running forward call, which holds its own copy of this
  // pointer for the length of the awaited call.
  std::shared_ptr<ConferenceListener> listener_;
};

}  // namespace orvo_client
