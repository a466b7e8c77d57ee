/*
 * Implements the publisher record as a small state machine over Idle, Active and UnpublishPending.
 * publish() first retires any previous publication through unpublish(), then sends PUBLISH through
 * a clone of the current client and becomes Active only on PUBLISH_ACK. The offer exchanges and
 * media-state updates act on the Active publication through that publication's own client, and a
 * failed offer exchange drops the record to Idle. unpublish() and set_client() together resend an
 * UNPUBLISH that failed for a network reason. The wanted mute flags are stored even while Idle, so
 * the next PUBLISH carries them.
 */
#include "orvo/publisher/signal_publisher.h"

#include "mlog/log.h"

namespace orvo::publisher {
namespace {

constexpr const char* kTarget = "orvo::publisher";

// A medium whose wish is not known yet is announced muted.
bool muted(MuteFlag wish) { return wish.value_or(true); }

// MediaConfig takes the video flag before the audio one.
data::MediaConfig media_config(MuteFlag audio, MuteFlag video) {
  return data::MediaConfig{data::Mute{video}, data::Mute{audio}};
}

data::SessionDescription offer_description(std::string sdp) {
  return data::SessionDescription{data::SdpType::Offer, std::move(sdp)};
}

// What a media-state failure leaves in the log: nothing for a lost
// connection, whose recovery resends the state.
void log_media_state_failure(const OrvoError& error) {
  if (!error.is_connection_failure()) {
    MLOG_ERROR(kTarget, "update_media_state failed! {}", error.display());
  }
}

}  // namespace

// The audio type drops any substream count it is given, so its label never carries one.
SignalPublisher::SignalPublisher(OrvoClient client, data::PublisherType publisher_type,
                                 std::optional<std::uint32_t> num_substream, MuteFlag wanted_audio,
                                 MuteFlag wanted_video)
    : publisher_type_(publisher_type),
      num_substream_(publisher_type == data::PublisherType::Audio ? std::nullopt : num_substream),
      client_(std::move(client)),
      wanted_audio_(wanted_audio),
      wanted_video_(wanted_video) {}

// Unlike active(), this also returns a publication whose UNPUBLISH is still pending.
const Publication* SignalPublisher::publication() const {
  if (auto* a = std::get_if<publish_state::Active>(&state_)) return &a->publication;
  if (auto* p = std::get_if<publish_state::UnpublishPending>(&state_)) return &p->publication;
  return nullptr;
}

Publication* SignalPublisher::active() {
  auto* a = std::get_if<publish_state::Active>(&state_);
  return a ? &a->publication : nullptr;
}

asio::awaitable<SignalPublisher::Result<data::PublishAck>> SignalPublisher::publish() {
  // A network failure of the old UNPUBLISH stops here and leaves the record UnpublishPending, so
  // no second publication is made while the first may still exist.
  auto retired = co_await unpublish();
  if (!retired) co_return pelora::unexpected(std::move(retired.error()));

  // A clone, so client_ keeps its own handle; this one ends up in the Publication.
  OrvoClient client = client_.clone();
  data::Label label{client.session()->name, client.session()->client_id, data::DeviceType::Windows,
                    std::nullopt};
  // Only two or more layers are announced: a count of 1 leaves the label without one.
  if (num_substream_ && *num_substream_ >= 2) label.num_substream = num_substream_;

  // A medium the type does not carry stays absent. Normal sends only video, Audio only audio,
  // Screen both; an unknown wish goes out muted, so Normal with no video wish sends video true and
  // no audio.
  MuteFlag audio;
  MuteFlag video;
  switch (publisher_type_) {
    case data::PublisherType::Normal:
      video = muted(wanted_video_);
      break;
    case data::PublisherType::Audio:
      audio = muted(wanted_audio_);
      break;
    case data::PublisherType::Screen:
      audio = muted(wanted_audio_);
      video = muted(wanted_video_);
      break;
  }
  auto sent = co_await send_publish(std::move(client), std::move(label), publisher_type_, audio, video);
  if (!sent) co_return pelora::unexpected(std::move(sent.error()));
  // Reached only on success; a failed PUBLISH leaves the record Idle, as unpublish() left it.
  state_ = publish_state::Active{std::move(sent->first)};
  co_return std::move(sent->second);
}

asio::awaitable<SignalPublisher::Result<std::pair<Publication, data::PublishAck>>>
SignalPublisher::send_publish(OrvoClient client, data::Label label,
                              data::PublisherType publisher_type, MuteFlag audio, MuteFlag video) {
  // The writer escapes both texts, so a name cannot add members; the check
  // stays for the invariant, never as an abort of the host.
  std::string label_text = label.to_json();
  if (label_text.empty()) {
    MLOG_ERROR(kTarget, "Serilize Label failed!");
    co_return pelora::unexpected(OrvoError::unknown_protocol());
  }
  // With 3 substreams, layers is true. The session flag then chooses between the svc option and
  // the simulcast option.
  const bool layers = label.num_substream.value_or(0) >= 2;
  data::PublishOptions options;
  if (client.session_flag()) {
    options.svc = data::Enable{layers};
  } else {
    options.simulcast = data::SimulcastOption{layers, true};
  }
  data::OrvoReq req{data::req::Publish{publisher_type, media_config(audio, video), options,
                                       std::move(label_text)}};
  auto reply = co_await client.request(req);
  if (!reply) co_return pelora::unexpected(std::move(reply.error()));
  // Any reply but PUBLISH_ACK is returned as an unexpected reply that carries what was received.
  auto* ack = std::get_if<data::PublishAck>(&*reply);
  if (!ack) co_return pelora::unexpected(OrvoError::unexpected_reply(std::move(*reply)));
  Publication publication{ack->session_id.value, std::move(client), false, publisher_type, audio,
                          video};
  co_return std::pair{std::move(publication), std::move(*ack)};
}

asio::awaitable<SignalPublisher::Result<void>> SignalPublisher::unpublish() {
  // Taking the state first means every path that does not set UnpublishPending ends Idle.
  PublishState taken = std::exchange(state_, publish_state::Idle{});
  std::optional<Publication> publication;
  if (auto* a = std::get_if<publish_state::Active>(&taken)) publication = std::move(a->publication);
  if (auto* p = std::get_if<publish_state::UnpublishPending>(&taken))
    publication = std::move(p->publication);
  // Nothing to retire: success without a request.
  if (!publication) co_return Result<void>{};

  // Through the newest session, whichever client the publication had.
  publication->client = client_.clone();
  data::OrvoReq req{data::req::Unpublish{publication->session_id}};
  auto reply = co_await publication->client.request(req);
  std::optional<OrvoError> failure;
  if (!reply) {
    failure = std::move(reply.error());
  } else if (!std::holds_alternative<data::Unpublished>(*reply)) {
    failure = OrvoError::unexpected_reply(std::move(*reply));
  }
  if (!failure) co_return Result<void>{};
  // The publication is kept, with the newest client, so set_client() can send UNPUBLISH again
  // after recovery.
  if (failure->is_connection_failure()) {
    state_ = publish_state::UnpublishPending{std::move(*publication)};
    co_return pelora::unexpected(std::move(*failure));
  }
  // The server may have forgotten the session already; it is dropped anyway.
  MLOG_WARN(kTarget, "drop old publisher, non-network error: {}", failure->display());
  co_return Result<void>{};
}

asio::awaitable<void> SignalPublisher::set_client(OrvoClient client) {
  // client_ keeps a clone, and the given handle moves into the Active publication.
  client_ = client.clone();
  if (auto* a = active()) {
    a->client = std::move(client);
  } else if (std::holds_alternative<publish_state::UnpublishPending>(state_)) {
    // A network failure leaves it pending again for the next recovery.
    (void)co_await unpublish();
  }
}

asio::awaitable<SignalPublisher::Result<data::SessionDescription>> SignalPublisher::exchange_offer(
    data::OrvoReq req) {
  // Callers have checked that a publication is Active, so active() is not null here.
  auto reply = co_await active()->client.request(req);
  std::optional<OrvoError> failure;
  if (!reply) {
    failure = std::move(reply.error());
  } else if (auto* answer = std::get_if<data::PublishAnswer>(&*reply)) {
    co_return std::move(answer->session_description);
  } else {
    failure = OrvoError::unexpected_reply(std::move(*reply));
  }
  // Abandoned on this side only: no UNPUBLISH follows.
  state_ = publish_state::Idle{};
  co_return pelora::unexpected(std::move(*failure));
}

asio::awaitable<SignalPublisher::Result<data::SessionDescription>> SignalPublisher::send_offer(
    std::string sdp) {
  auto* p = active();
  if (!p) co_return pelora::unexpected(OrvoError(error::NoActivePublisher{}));
  // A plain offer in an SVC session is the caller's fault: refused before
  // anything is sent.
  if (p->client.session_flag()) co_return pelora::unexpected(OrvoError::unknown_protocol());
  data::OrvoReq req{data::req::PublishOffer{p->session_id, offer_description(std::move(sdp)), {}}};
  co_return co_await exchange_offer(std::move(req));
}

asio::awaitable<SignalPublisher::Result<data::SessionDescription>> SignalPublisher::send_svc_offer(
    std::string sdp, std::uint32_t mindex, std::string svc_mode) {
  auto* p = active();
  if (!p) co_return pelora::unexpected(OrvoError(error::NoActivePublisher{}));
  // The opposite test of send_offer(): an SVC offer is sent only in a session whose flag is set.
  if (!p->client.session_flag()) co_return pelora::unexpected(OrvoError::unknown_protocol());
  // One entry, whose mindex goes in both as a number and as its text, such as 1 and "1".
  std::vector<data::SvcEntry> svc{data::SvcEntry{mindex, std::to_string(mindex), std::move(svc_mode)}};
  data::OrvoReq req{
      data::req::PublishOffer{p->session_id, offer_description(std::move(sdp)), std::move(svc)}};
  co_return co_await exchange_offer(std::move(req));
}

asio::awaitable<SignalPublisher::Result<data::SessionDescription>> SignalPublisher::restart_ice(
    std::string sdp) {
  auto* p = active();
  if (!p) co_return pelora::unexpected(OrvoError(error::NoActivePublisher{}));
  // Unlike exchange_offer(), a failure here leaves the state as it was.
  data::OrvoReq req{data::req::RestartIce{p->session_id, offer_description(std::move(sdp))}};
  auto reply = co_await p->client.request(req);
  if (!reply) co_return pelora::unexpected(std::move(reply.error()));
  auto* answer = std::get_if<data::PublishAnswer>(&*reply);
  if (!answer) co_return pelora::unexpected(OrvoError::unexpected_reply(std::move(*reply)));
  co_return std::move(answer->session_description);
}

asio::awaitable<void> SignalPublisher::send_media_state() {
  auto* p = active();
  // Requires an Active publication; every caller checks for one first.
  auto sent = co_await p->client.update_media_state(p->session_id, media_config(p->audio, p->video));
  // The record is still the one sent for: nothing else runs meanwhile.
  p->media_state_unsent = !sent;
  if (!sent) log_media_state_failure(sent.error());
}

asio::awaitable<void> SignalPublisher::update_media_state(MuteFlag audio, MuteFlag video) {
  // Stored before the check, so the wishes survive while Idle.
  wanted_audio_ = audio;
  wanted_video_ = video;
  auto* p = active();
  if (!p) co_return;  // the next PUBLISH carries them
  // Unchanged and acknowledged flags send nothing, but an unsent mark forces the same flags out
  // again.
  if (p->audio == audio && p->video == video && !p->media_state_unsent) co_return;
  p->audio = audio;
  p->video = video;
  co_await send_media_state();
}

asio::awaitable<void> SignalPublisher::sync_media_state() {
  auto* p = active();
  if (!p || !p->media_state_unsent) co_return;
  co_await send_media_state();
}

asio::awaitable<SignalPublisher::Result<void>> SignalPublisher::refresh_video_media_state() {
  auto* p = active();
  // Only video that is exactly unmuted is refreshed; absent or muted video returns success at
  // once.
  if (!p || p->video != MuteFlag{false}) co_return Result<void>{};
  auto hidden = co_await p->client.update_media_state(p->session_id, media_config(p->audio, true));
  if (!hidden) co_return pelora::unexpected(std::move(hidden.error()));
  // Marked between the two sends: if the unmute fails, sync_media_state() later resends the stored
  // unmuted state.
  p->media_state_unsent = true;
  auto shown = co_await p->client.update_media_state(p->session_id, media_config(p->audio, false));
  if (!shown) co_return pelora::unexpected(std::move(shown.error()));
  p->media_state_unsent = false;
  co_return Result<void>{};
}

}  // namespace orvo::publisher
