// AvReceiver: one peer's camera or screen video, handed to the host's
// renderers. The handle only posts into the mailbox of one task that owns an
// AvReceiverInner and runs, one at a time, the posted operations, the
// statistics tick (only while a connection exists) and the watched values.
// Receive-state changes go to the conference as AvSubscriberEvents, through
// a weak address, so a receiver never keeps the conference alive.
//
//   AvReceiver screen(executor, {context, client, candidates, listener,
//                                av_event_sink(conference.downgrade()), {"bob"}, {"scr-1"},
//                                1, 1, VideoLayer::RECOMMEND, AvMediaType::Screen,
//                                std::move(render), std::nullopt, pause_watch});
//   screen.pull();                           // posted; the actor subscribes
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "orvo/data/event.h"
#include "orvo_client/candidate_sender.h"
#include "orvo_client/conference/members.h"
#include "orvo_client/listener/listener.h"
#include "orvo_client/subscriber/media_subscriber.h"
#include "orvo_client/video_layer.h"
#include "runner/interval.h"
#include "runner/oneshot.h"
#include "runner/timings.h"
#include "runner/task_channel.h"
#include "runner/watch.h"
#include "webrtc/rtc_object.h"
#include "webrtc/rtc_stats/history.h"

namespace orvo_client {

enum class AvReceiveState : std::uint8_t {
  New = 0,
  Closed = 1,
  Connecting = 2,
  Disconnected = 3,
  Connected = 4,
  Paused = 5,  // only reported: Connected while paused
};

// A receiver's report to the conference.
struct AvSubscriberEvent {
  orvo::data::UserId user_id;
  std::uint64_t receiver_id = 0;
  orvo::data::PublisherType media_type = orvo::data::PublisherType::Normal;
  std::uint8_t state = 0;
  friend bool operator==(const AvSubscriberEvent&, const AvSubscriberEvent&) = default;
};

// Where the reports go. Built for a conference state C that has
// `awaitable<void> on_av_subscriber_event(AvSubscriberEvent)`.
using AvEventSink = std::function<void(AvSubscriberEvent)>;

template <class C>
AvEventSink av_event_sink(runner::WeakTaskSender<C> conference) {
  return [conference = std::move(conference)](AvSubscriberEvent event) {
    auto address = conference.upgrade();
    if (!address) return;  // the conference is gone: dropped silently
    (void)address->post([event = std::move(event)](C& c) mutable {
      return c.on_av_subscriber_event(std::move(event));
    });
  };
}

// Why the subscription is paused; paused while any is set.
struct PauseFlags {
  static constexpr std::uint32_t ByUser = 1;
  static constexpr std::uint32_t ByConference = 2;
  static constexpr std::uint32_t ByRender = 4;
};

// A video receiver is a camera's or a screen's; the mixed audio has its own.
enum class AvMediaType : std::uint8_t { Normal, Screen };

constexpr orvo::data::PublisherType publisher_type(AvMediaType t) {
  return t == AvMediaType::Screen ? orvo::data::PublisherType::Screen
                                  : orvo::data::PublisherType::Normal;
}

// The wanted spatial layer index (0 low, 1 mid, 2 high): the preference of
// `video_layer`, lowered by the layers a publication of `max_layer` lacks.
std::uint32_t wanted_layer_index(VideoLayer video_layer, std::uint32_t recommend_input,
                                 std::uint32_t max_layer);
orvo::data::SpatialLayer spatial_layer(std::uint32_t index);

// The receive state and the last value the conference was told.
class AvStateReporter {
 public:
  AvStateReporter(orvo::data::UserId user_id, AvEventSink event_sender, std::uint64_t receiver_id,
                  orvo::data::PublisherType media_type)
      : user_id_(std::move(user_id)),
        event_sender_(std::move(event_sender)),
        receiver_id_(receiver_id),
        media_type_(media_type) {}

  void set_state(AvReceiveState state, bool paused) {
    receive_state_ = state;
    notify_state(paused);
  }
  // Reports only a change of the reported value.
  void notify_state(bool paused);

  AvReceiveState receive_state() const { return receive_state_; }
  std::uint8_t reported_state() const { return reported_state_; }

 private:
  orvo::data::UserId user_id_;
  AvEventSink event_sender_;
  std::uint64_t receiver_id_;
  orvo::data::PublisherType media_type_;
  AvReceiveState receive_state_ = AvReceiveState::New;
  std::uint8_t reported_state_ = 6;  // nothing reported yet
};

class AvReceiverInner;
using AvReceiverAddress = runner::TaskSender<AvReceiverInner>;
using RecoveredIds = std::shared_ptr<const std::unordered_set<std::string>>;

// Everything a receiver is built from, in the order the engine has them.
struct AvReceiverParts {
  webrtc_async::PeerConnectionContext context;
  orvo::OrvoClient client;
  CandidateSender candidate_sender;
  ListenerWrap listener;
  AvEventSink event_sender;
  orvo::data::UserId user_id;
  orvo::data::PublisherId publisher_id;
  std::uint32_t recommend_input = 1;
  std::uint32_t max_layer = 1;
  VideoLayer video_layer = VideoLayer::RECOMMEND;
  AvMediaType media_type = AvMediaType::Screen;
  webrtc::RtcObject render;
  std::optional<runner::WatchReceiver<std::uint32_t>> recommend_watch;
  runner::WatchReceiver<bool> pause_watch;
};

class AvReceiverInner final : public PcEventOwner {
 public:
  AvReceiverInner(std::uint64_t id, AvReceiverParts parts, runner::WeakTaskSender<AvReceiverInner> self);

  // The loop, then the close and the Closed report.
  static asio::awaitable<void> task(std::unique_ptr<AvReceiverInner> inner,
                                    runner::TaskReceiver<AvReceiverInner> mailbox);

  std::optional<std::uint64_t> pc_id() const override { return subscriber.pc_id(); }
  asio::awaitable<void> on_negotiation_needed_event(std::uint32_t event_id) override;
  asio::awaitable<void> on_ice_connection_change(webrtc::IceConnectionState new_state) override;
  asio::awaitable<void> on_media_source_ended() override;

  asio::awaitable<ClientResult<void>> add_video_render(webrtc::RtcObject video_render);
  asio::awaitable<ClientResult<void>> pull();
  asio::awaitable<ClientResult<void>> pause(std::uint32_t flags);
  asio::awaitable<ClientResult<void>> resume(std::uint32_t flags);
  asio::awaitable<void> close();
  asio::awaitable<void> on_hang_up(orvo::data::Hangup hangup);
  void on_spatial_layer_updated(std::uint32_t layer) { real_spatial_level = layer; }
  asio::awaitable<void> orvo_recovered(orvo::OrvoClient client, RecoveredIds recovered);
  asio::awaitable<void> update_publisher_id_and_pull(orvo::OrvoClient client,
                                                     orvo::data::PublisherId publisher_id,
                                                     std::uint32_t max_layer);
  asio::awaitable<void> attach_video_renders();
  // One layer up after a while without loss, while below the wanted one.
  asio::awaitable<void> check_spatial_level();
  asio::awaitable<void> try_change_subscribed_video_layer(std::uint32_t recommend);

  void set_state(AvReceiveState state) { state_reporter.set_state(state, pause_flags != 0); }
  void notify_state() { state_reporter.notify_state(pause_flags != 0); }
  std::uint32_t wanted_index() const {
    return wanted_layer_index(video_layer, recommend_input, max_layer);
  }

  MediaSubscriber<AvReceiverInner> subscriber;
  AvStateReporter state_reporter;
  orvo::data::UserId user_id;
  std::optional<std::uint32_t> real_spatial_level;
  runner::Interval::Clock::time_point last_loss_at;
  std::optional<runner::Interval::Clock::time_point> no_render_since;
  ListenerWrap listener;
  std::vector<webrtc::RtcObject> video_renders;  // one entry per outside object, in order
  webrtc::RtcStatsHistory stats_history;
  runner::WatchReceiver<bool> pause_watch;
  std::optional<runner::WatchReceiver<std::uint32_t>> recommend_watch;
  std::uint32_t recommend_input;
  std::uint32_t max_layer;
  VideoLayer video_layer;
  AvMediaType media_type;
  std::uint32_t pause_flags = 0;
  bool stopped = false;

 private:
  asio::awaitable<void> run(runner::TaskReceiver<AvReceiverInner>& mailbox);
  asio::awaitable<void> stats_tick();
  void check_no_render();
  // Stops unless the error is a lost signalling connection.
  void stop_unless_connection_failure(const OrvoClientError& error);

  runner::Timings timings_;
};

class AvReceiver {
 public:
  AvReceiver(const asio::any_io_executor& executor, AvReceiverParts parts);

  // Each posts and returns at once; only a closed mailbox fails.
  ClientResult<void> pull() const;
  ClientResult<void> add_video_render(webrtc::RtcObject video_render) const;
  asio::awaitable<ClientResult<void>> pause() const;
  asio::awaitable<ClientResult<void>> resume() const;
  // The host's pause (true) or resume, posted: the actor sends its result on
  // `answer` once it has carried it out. Only a closed mailbox fails here.
  ClientResult<void> post_pause(bool pause, runner::OneshotSender<ClientResult<void>> answer) const;
  void close() const;
  void on_hang_up(orvo::data::Hangup hangup) const;
  ClientResult<void> on_spatial_layer_updated(std::uint32_t layer) const;
  void orvo_recovered(orvo::OrvoClient client, RecoveredIds recovered) const;
  void update_publisher_id_and_pull(orvo::OrvoClient client, orvo::data::PublisherId publisher_id,
                                    std::uint32_t max_layer) const;

  // After a signalling recovery, for every receiver of `receivers`: the same
  // camera publication is recovered, a new one subscribed, and a receiver
  // whose peer or camera is gone is dropped.
  static void recover(std::map<orvo::data::UserId, AvReceiver>& receivers,
                      const orvo::OrvoClient& client, ConferenceMembers& members,
                      const RecoveredIds& recovered);
  // One receiver's part of it, against the peer's current publication of its
  // kind; false when there is none and the receiver is to be dropped.
  bool recover_with(const std::optional<orvo::data::PublisherId>& session_id, std::uint32_t layers,
                    const orvo::OrvoClient& client, const RecoveredIds& recovered);

  const orvo::data::UserId& user_id() const { return user_id_; }
  const orvo::data::PublisherId& publisher_id() const { return publisher_id_; }
  std::uint64_t id() const { return id_; }
  AvMediaType media_type() const { return media_type_; }
  // Only for looking into the actor between its operations.
  const AvReceiverAddress& address() const { return sender_; }

 private:
  static AvReceiverAddress start(const asio::any_io_executor& executor, std::uint64_t id,
                                 AvReceiverParts parts);
  // The host's pause (true) or resume, answered once the actor ran it.
  asio::awaitable<ClientResult<void>> ask(bool pause) const;

  std::uint64_t id_;
  orvo::data::UserId user_id_;
  orvo::data::PublisherId publisher_id_;
  AvMediaType media_type_;
  AvReceiverAddress sender_;
};

}  // namespace orvo_client
