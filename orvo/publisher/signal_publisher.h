// SignalPublisher: the signalling side of one local sender's publication
// (camera, microphone or screen). It knows whether the server holds a
// publication for the sender, under which session id and through which
// client, and it sends that publication's requests: PUBLISH, UNPUBLISH,
// PUBLISH_OFFER, RESTART_ICE and MEDIA_STATE.
//
// One record per sender, used only from that sender's task, one operation
// at a time: no lock. Every operation keeps `this` borrowed until it ends.
//
//   SignalPublisher camera(client, data::PublisherType::Normal, 3, std::nullopt, true);
//   auto ack = co_await camera.publish();             // UNPUBLISH (if any), PUBLISH
//   auto answer = co_await camera.send_offer(offer);  // PUBLISH_OFFER
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "orvo/data/comm.h"
#include "orvo/data/label.h"
#include "orvo/data/resp.h"
#include "orvo/session/orvo_client.h"

namespace orvo::publisher {

// Absent (not known yet), true (muted) or false (unmuted).
using MuteFlag = std::optional<bool>;

// One publication on the server.
struct Publication {
  std::string session_id;  // the sessionId of PUBLISH_ACK
  OrvoClient client;       // its requests go through this one
  // Set while the media state below has not been acknowledged.
  bool media_state_unsent = false;
  data::PublisherType publisher_type = data::PublisherType::Normal;
  MuteFlag audio;  // as last sent, or to be sent
  MuteFlag video;
};

namespace publish_state {
struct Idle {};
struct Active {
  Publication publication;
};
// Its UNPUBLISH failed for a network reason; sent again after recovery.
struct UnpublishPending {
  Publication publication;
};
}  // namespace publish_state

using PublishState =
    std::variant<publish_state::Idle, publish_state::Active, publish_state::UnpublishPending>;

class SignalPublisher {
 public:
  template <class T>
  using Result = OrvoClient::Result<T>;

  // `num_substream` is absent for the audio type.
  SignalPublisher(OrvoClient client, data::PublisherType publisher_type,
                  std::optional<std::uint32_t> num_substream, MuteFlag wanted_audio,
                  MuteFlag wanted_video);

  // Retires the previous publication, then PUBLISH for the type; on
  // PUBLISH_ACK the record is Active and the reply comes back as received.
  asio::awaitable<Result<data::PublishAck>> publish();
  // The PUBLISH exchange alone, through `client`, which ends up in the
  // Publication on success.
  static asio::awaitable<Result<std::pair<Publication, data::PublishAck>>> send_publish(
      OrvoClient client, data::Label label, data::PublisherType publisher_type, MuteFlag audio,
      MuteFlag video);
  // UNPUBLISH of the current publication, if any. Only a network failure is
  // returned (the record is then UnpublishPending); any other failure is
  // logged and the publication forgotten.
  asio::awaitable<Result<void>> unpublish();
  asio::awaitable<Result<void>> close() { return unpublish(); }
  // A recovered client: an Active publication moves to it; an
  // UnpublishPending one is unpublished through it at once.
  asio::awaitable<void> set_client(OrvoClient client);

  // PUBLISH_OFFER and the answer. Refused before any request without an
  // active publication (NoActivePublisher) or in a session of the other
  // video mode (UnknownProtocol); a failed exchange leaves Idle without
  // UNPUBLISH.
  asio::awaitable<Result<data::SessionDescription>> send_offer(std::string sdp);
  asio::awaitable<Result<data::SessionDescription>> send_svc_offer(std::string sdp,
                                                                   std::uint32_t mindex,
                                                                   std::string svc_mode);
  // RESTART_ICE with a new offer; no outcome changes the state.
  asio::awaitable<Result<data::SessionDescription>> restart_ice(std::string sdp);

  // Records the wanted media state and sends MEDIA_STATE when it changed
  // (or the last one was not acknowledged). Failures are only logged.
  asio::awaitable<void> update_media_state(MuteFlag audio, MuteFlag video);
  // Sends the recorded media state again when it was not acknowledged.
  asio::awaitable<void> sync_media_state();
  // Unmuted video goes muted, then unmuted again, so that the server sees
  // the stream anew.
  asio::awaitable<Result<void>> refresh_video_media_state();

  const PublishState& state() const { return state_; }
  // The Active or UnpublishPending publication; null while Idle.
  const Publication* publication() const;
  bool is_active() const { return std::holds_alternative<publish_state::Active>(state_); }
  data::PublisherType publisher_type() const { return publisher_type_; }
  std::optional<std::uint32_t> num_substream() const { return num_substream_; }
  const OrvoClient& client() const { return client_; }
  MuteFlag wanted_audio() const { return wanted_audio_; }
  MuteFlag wanted_video() const { return wanted_video_; }

 private:
  Publication* active();
  asio::awaitable<Result<data::SessionDescription>> exchange_offer(data::OrvoReq req);
  // One MEDIA_STATE of the active publication's stored state; sets or
  // clears its unsent mark and logs a failure.
  asio::awaitable<void> send_media_state();

  PublishState state_;
  data::PublisherType publisher_type_;
  std::optional<std::uint32_t> num_substream_;
  OrvoClient client_;
  MuteFlag wanted_audio_;
  MuteFlag wanted_video_;
};

}  // namespace orvo::publisher
