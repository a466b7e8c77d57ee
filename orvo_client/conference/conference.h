// The conference engine: one joined room. `Conference::join` connects the
// signalling session, starts every actor of the conference (candidate sender,
// mixed-audio receiver, microphone, camera and screen senders) and the one
// task that owns the ConferenceInner. The handle only posts into that task's
// mailbox or calls the senders' handles; copies address the same conference,
// and when the last copy goes the mailbox closes and the task leaves the room.
//
//   auto joined = co_await Conference::join(context, {name, client_id, user_token,
//                                           room_token, ""}, env, listener);
//   co_await joined->conference.open_peer_screen("bob", std::move(renderer));
//   co_await joined->conference.leave();
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvo/data/event.h"
#include "orvo/session/env.h"
#include "orvo/session/orvo_client.h"
#include "orvo_client/candidate_sender.h"
#include "orvo_client/client_error.h"
#include "orvo_client/conference/members.h"
#include "orvo_client/listener/listener.h"
#include "orvo_client/publisher/media_publisher.h"
#include "orvo_client/publisher/mic_sender.h"
#include "orvo_client/publisher/normal_sender.h"
#include "orvo_client/publisher/screen_sender.h"
#include "orvo_client/subscriber/av_receiver.h"
#include "orvo_client/subscriber/global_audio_receiver.h"
#include "runner/oneshot.h"
#include "runner/task_channel.h"
#include "runner/timings.h"
#include "runner/watch.h"
#include "webrtc/rtc_object.h"
#include "webrtc_async/peer_connection_context.h"

namespace orvo_client {

class ConferenceInner;
using ConferenceAddress = runner::TaskSender<ConferenceInner>;
using ConferenceMailbox = runner::TaskReceiver<ConferenceInner>;

// The one-shot answer of a conference operation; nothing arrives when the
// operation is dropped unrun.
using AnswerSender = runner::OneshotSender<ClientResult<void>>;

// The texts of a join, in the flat interface's order; `extra` is always
// empty there and becomes the candidate sender's id text.
struct JoinParams {
  std::string name;
  std::string client_id;
  std::string user_token;
  std::string room_token;
  std::string extra;
};

class Conference {
 public:
  struct Joined;

  // Runs on the caller's executor; every actor of the conference is started
  // there. Fails only with the signalling join's error, or ReceiverClosed
  // when the mixed-audio receiver's first pull cannot be posted.
  static asio::awaitable<ClientResult<Joined>> join(webrtc_async::PeerConnectionContext pc_context,
                                                    JoinParams params, orvo::SignalEnv env,
                                                    std::shared_ptr<ConferenceListener> listener,
                                                    runner::Timings timings = {});

  // Never fails: a gone conference or a dropped completion is ignored.
  asio::awaitable<void> leave() const;
  asio::awaitable<ClientResult<void>> open_my_microphone() const;
  asio::awaitable<ClientResult<void>> close_my_microphone() const;
  asio::awaitable<ClientResult<void>> open_my_screen(
      webrtc::RtcObject video_source, std::optional<webrtc::RtcObject> audio_source) const;
  // Always succeeds.
  asio::awaitable<ClientResult<void>> close_my_screen() const;
  asio::awaitable<ClientResult<void>> open_peer_screen(std::string user_id,
                                                       webrtc::RtcObject renderer) const;
  // Always succeeds once run.
  asio::awaitable<ClientResult<void>> close_peer_screen(std::optional<std::string> user_id) const;
  asio::awaitable<ClientResult<void>> control_peer_screen(PauseAction action) const;

  const ConferenceAddress& address() const { return address_; }
  const MicSender& mic_sender() const { return mic_sender_; }
  const NormalSender& camera_sender() const { return camera_sender_; }
  const ScreenSender& screen_sender() const { return screen_sender_; }

 private:
  friend class ConferenceInner;
  Conference(ConferenceAddress address, MicSender mic, NormalSender camera, ScreenSender screen)
      : address_(std::move(address)),
        mic_sender_(std::move(mic)),
        camera_sender_(std::move(camera)),
        screen_sender_(std::move(screen)) {}

  ConferenceAddress address_;
  MicSender mic_sender_;
  NormalSender camera_sender_;
  ScreenSender screen_sender_;
};

struct Conference::Joined {
  Conference conference;
  std::vector<ConferenceUser> users;
  TalkingSet talking;
};

// The state of one joined conference; only the conference task touches it.
class ConferenceInner {
 public:
  // The task body: the loop, then disable, LEAVE, "Conference stoped".
  static asio::awaitable<void> task(std::unique_ptr<ConferenceInner> inner, ConferenceMailbox mailbox);

  // The loop (no deadline when zero); returns once stopped or past the deadline.
  asio::awaitable<void> run(std::chrono::milliseconds deadline);
  asio::awaitable<void> recover();
  asio::awaitable<ClientResult<void>> recover_once();

  // Posted by the handle.
  asio::awaitable<void> leave(runner::OneshotSender<std::monostate> done);
  asio::awaitable<void> open_peer_screen(std::string user_id, webrtc::RtcObject renderer,
                                         AnswerSender answer);
  asio::awaitable<void> close_peer_screen(std::optional<std::string> user_id, AnswerSender answer);
  asio::awaitable<void> control_peer_screen(std::optional<std::string> user_id, PauseAction action,
                                            AnswerSender answer, AnswerSender receiver_answer);

  // Server events, one at a time in arrival order; never fails.
  asio::awaitable<void> on_server_event(orvo::data::OrvoEvents event);

  // Receivers' state reports.
  asio::awaitable<void> on_av_subscriber_event(AvSubscriberEvent event);
  asio::awaitable<void> report_peer_camera_state(const orvo::data::UserId& user_id, std::uint8_t state);
  asio::awaitable<void> report_peer_screen_state(const orvo::data::UserId& user_id, std::uint8_t state);

  void reset_members(std::vector<orvo::data::JoinedClient> clients,
                     std::vector<orvo::data::Publisher> publishers);

  webrtc_async::PeerConnectionContext pc_context;
  orvo::data::UserId own_user_id;
  ConferenceMembers members;
  std::optional<AvReceiver> peer_screen;
  orvo::OrvoClient client;
  ListenerWrap listener;
  CandidateSender candidate_sender;
  std::map<orvo::data::UserId, AvReceiver> peer_cameras;  // stays empty
  runner::WatchSender<bool> pause_watch;
  MicSender mic_sender;
  NormalSender camera_sender;
  ScreenSender screen_sender;
  TalkingSet talking;
  runner::WeakTaskSender<ConferenceInner> self;  // the mailbox's address, weakly
  orvo::OrvoEventStream events;
  std::optional<GlobalAudioReceiver> global_audio;  // carries its receiver id
  float global_audio_volume = 1.0f;
  bool stopped = false;
  bool recovering = false;
  // The receiving end of the mailbox; the task puts it here before the loop.
  std::optional<ConferenceMailbox> mailbox;
};

// The user ids of `talkers` but the own one, once each.
TalkingSet talking_set(const std::vector<orvo::data::TalkingPublisher>& talkers,
                       const orvo::data::UserId& own_user_id);

}  // namespace orvo_client
