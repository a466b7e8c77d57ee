/*
 * Implements the signalling client over one websocket connection and its Channel. connect opens
 * the transport, starts OrvoService as the receive task and returns two senders, the channel and
 * the event receiver. join connects, sends JOIN and closes the connection again unless JOIN
 * succeeds. request stamps a request, registers its txid, sends it and waits for the matched
 * reply, while notify only sends. recover opens a new connection in place of the old one, sends
 * RECOVER, announces the reconnect and then replays the unsubscribes queued while the connection
 * was down.
 */
#include "orvo/session/orvo_client.h"

#include <string_view>

#include "base_websocket/lib.h"
#include "mlog/log.h"
#include "mlog/mask.h"
#include "orvo/data/label.h"
#include "orvo/debug/records.h"
#include "orvo/session/orvo_service.h"
#include "runner/spawn.h"

namespace orvo {
namespace {

constexpr const char* kOrvoClientTarget = "orvo::orvo_client";

// A scheme, "://" and a non-empty host; what else the transport accepts
// (scheme, port) it decides itself.
bool has_host(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  auto authority = url.substr(sep + 3);
  // A path, query or fragment ends the authority; when none occurs, find_first_of gives npos and
  // substr keeps the whole rest.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Drops the user info up to the last '@'.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    return close != std::string_view::npos && close > 1;
  }
  return !authority.substr(0, authority.find(':')).empty();
}

// The session id that SUBSCRIBE_ANSWER and CHANGE_STREAM are answered by.
std::optional<std::string> answer_sid(const data::OrvoReq& req) {
  // Any other request gives nullopt, and request() then registers its txid alone.
  if (auto* a = std::get_if<data::req::SubscribeAnswer>(&req.content)) return a->session_id;
  if (auto* c = std::get_if<data::req::ChangeStream>(&req.content)) return c->session_id;
  return std::nullopt;
}

// Closes a joining client's connection unless the join hands it over: on a
// failure at once, when the join is abandoned from a task of its own.
class CloseUnlessKept {
 public:
  CloseUnlessKept(base_websocket::WebSocketSender sender, asio::any_io_executor executor)
      : sender_(std::move(sender)), executor_(std::move(executor)) {}
  CloseUnlessKept(const CloseUnlessKept&) = delete;
  CloseUnlessKept& operator=(const CloseUnlessKept&) = delete;
  // The sender is still held when neither close() nor keep() ran, for instance when the joining
  // coroutine is destroyed mid-way. A destructor cannot await, so the close runs as a task of its
  // own.
  ~CloseUnlessKept() {
    if (sender_) runner::spawn(executor_, close_sender(std::move(*sender_)));
  }
  asio::awaitable<void> close() {
    // The sender is moved out and the member reset before the await, so the destructor finds
    // nothing to close a second time.
    auto sender = std::move(*sender_);
    sender_.reset();
    co_await sender.close();
  }
  void keep() { sender_.reset(); }

 private:
  // Takes the sender by value, so the spawned task owns it after the guard is gone.
  static asio::awaitable<void> close_sender(base_websocket::WebSocketSender sender) {
    co_await sender.close();
  }

  std::optional<base_websocket::WebSocketSender> sender_;
  asio::any_io_executor executor_;
};

// What a reply is expected to be; anything else is unexpected_reply.
template <class T>
OrvoClient::Result<void> expect_reply(OrvoClient::Result<data::OrvoRespContent> reply) {
  // Only the reply's kind is checked; a matching reply's content is discarded.
  if (!reply) return pelora::unexpected(std::move(reply.error()));
  if (!std::holds_alternative<T>(*reply)) {
    return pelora::unexpected(OrvoError::unexpected_reply(std::move(*reply)));
  }
  return {};
}

using Reply = OrvoClient::Result<data::OrvoRespContent>;

// Wraps an error in an awaitable, which lets request() return at once without being a coroutine
// itself.
asio::awaitable<Reply> failed(OrvoError error) { co_return pelora::unexpected(std::move(error)); }

// A request's text in a string of its own length. The writer grows a buffer
// that this thread keeps, so that its growth is paid once, not per request;
// a buffer grown past kKeptText by a large request is let go.
constexpr std::size_t kKeptText = 16u << 10;
std::string request_text(const data::OrvoReq& req) {
  thread_local std::string scratch;
  scratch.clear();
  req.serialize(scratch);
  std::string text(scratch);
  // For example, a 20 KiB request grows the scratch buffer past 16384 bytes, and the swap frees
  // it; smaller growth is kept for the thread's next request.
  if (scratch.capacity() > kKeptText) std::string().swap(scratch);
  return text;
}

// False when the send failed, which is logged.
bool sent_or_logged(base_websocket::WebSocketSender::Queued& sending) {
  // Consumes the send's result, so it is called once, after done().
  const auto sent = sending.take();
  if (sent) return true;
  // The debug text goes through mlog::mask_secrets before it is logged.
  MLOG_ERROR(kOrvoClientTarget, "[Send request error] {}", mlog::mask_secrets(sent.error().debug()));
  return false;
}

// ERROR becomes ServerError, DISCONNECTED NetworkError.
Reply to_reply(pelora::expected<data::OrvoRespContent, OrvoError> reply) {
  if (!reply) return pelora::unexpected(std::move(reply.error()));
  // Any other kind passes through unchanged, and the caller checks it against the kind it expects.
  if (auto* e = std::get_if<data::Error>(&*reply)) {
    return pelora::unexpected(OrvoError::from_error_reply(std::move(*e)));
  }
  if (std::holds_alternative<data::Disconnected>(*reply)) {
    return pelora::unexpected(OrvoError::network_error());
  }
  return std::move(*reply);
}

// The outcome of a request that was sent, or NetworkError for one that was not.
Reply outcome_of(ReplyReceiver& receiver, bool sent) {
  if (!sent) {
    // An unsent request can never be answered, so its registration goes at once.
    receiver.release();
    return pelora::unexpected(OrvoError::network_error());
  }
  // take_outcome(true) removes the registration as the outcome is taken, so the receiver's
  // destructor finds nothing left to unregister.
  return to_reply(receiver.take_outcome(true));
}

// A registered request's send and reply, the deadline from the end of the send.
asio::awaitable<Reply> exchange(std::shared_ptr<ClientConnection> connection,
                                ReplyReceiver receiver, std::string text,
                                std::chrono::milliseconds timeout) {
  // The send and then ReplyReceiver::recv's steps, both waiting in this
  // frame on the reply slot's waker: neither has a frame of its own.
  const auto waker = receiver.waker();
  // The send is given the reply slot's own waker, so one waker serves both the send and the reply
  // wait in this frame.
  auto sending = connection->sender.queue_send(std::move(text), waker);
  while (!sending.done()) co_await waker->wait_here();
  const bool sent = sent_or_logged(sending);
  if (sent) {
    // The waker that begin_wait returns is the one already held in `waker`, so its result is not
    // needed.
    receiver.begin_wait(timeout);
    while (!receiver.outcome_ready()) co_await waker->wait_here();
  }
  co_return outcome_of(receiver, sent);
}

}  // namespace

asio::awaitable<OrvoClient::Result<Connected>> OrvoClient::connect(SignalEnv env, ClosedFlag closed,
                                                                   runner::Timings timings) {
  std::string url = env.url();
  // An env value outside 0 to 6 gives an empty URL, which fails here too, with the URL and
  // InvalidOrvoUrl as the cause.
  if (!has_host(url)) co_return pelora::unexpected(OrvoError::connect_failed(url, InvalidOrvoUrl{}));
  base_websocket::ConnectRequest request{
      url, {{"Sec-WebSocket-Protocol", "orvo-signal"}}, timings.connect_timeout,
      timings.close_timeout};
  auto handles = co_await base_websocket::connect(std::move(request));
  if (!handles) co_return pelora::unexpected(OrvoError::connect_failed(url, handles.error()));

  auto executor = co_await asio::this_coro::executor;
  // The channel runs the background unregistration of abandoned requests on this coroutine's
  // executor.
  auto channel = Channel::create(executor);
  auto events = runner::channel<data::OrvoEvents>();
  auto sender = handles->first;
  // The receive service starts before anything is returned, so replies and events are routed from
  // the first request on. It gets the receiving side of the events channel and the shared closed
  // flag.
  OrvoService::start(executor, OrvoService(std::move(handles->second), std::move(events.first), channel,
                                           std::move(closed), timings.silence_timeout));
  // One sender goes to the client for requests, the other to the event stream.
  auto extra = sender.clone();
  co_return Connected{std::move(sender), std::move(extra), std::move(channel), std::move(events.second)};
}

asio::awaitable<OrvoClient::Result<JoinResult>> OrvoClient::join(std::string name,
                                                                 std::string client_id,
                                                                 std::string user_token,
                                                                 std::string room_token,
                                                                 SignalEnv env,
                                                                 runner::Timings timings) {
  std::string label = data::Label{name, client_id, data::DeviceType::Windows, std::nullopt}.to_json();
  // One closed flag is shared by the receive service and the client, and later by every connection
  // that recover() opens.
  auto closed = std::make_shared<std::atomic<bool>>(false);
  auto connected = co_await connect(env, closed, timings);
  if (!connected) co_return pelora::unexpected(std::move(connected.error()));
  // The guard holds a clone of its own, so it can still close the connection after the original
  // sender moves into the event stream.
  CloseUnlessKept guard(connected->sender.clone(), co_await asio::this_coro::executor);

  auto session = std::make_shared<ClientSession>();
  session->name = std::move(name);
  session->client_id = std::move(client_id);
  // Copied, not moved: the token is sent in JOIN below and kept in the session for RECOVER.
  session->user_token = user_token;
  session->room_token = std::move(room_token);
  session->env = std::move(env);
  session->timings = timings;
  // The first connection's txid counter starts at 0.
  OrvoClient client(std::make_shared<ClientConnection>(std::move(connected->extra_sender),
                                                       std::move(connected->channel), 0),
                    std::move(session), std::move(closed));

  data::OrvoReq join{data::req::Join{std::move(user_token), std::move(label)}};
  auto reply = co_await client.request(join);
  if (!reply) {
    // A failed JOIN closes the connection before the error is returned.
    co_await guard.close();
    co_return pelora::unexpected(std::move(reply.error()));
  }
  auto* joined = std::get_if<data::Joined>(&*reply);
  if (!joined) {
    co_await guard.close();
    co_return pelora::unexpected(OrvoError::unexpected_reply(std::move(*reply)));
  }
  // Two or more video codecs are only logged, and the join still succeeds.
  if (joined->rule.video_codecs.size() >= 2) {
    MLOG_ERROR("orvo",
               "The server supports multiple svideo codecs, which is not supported by the current "
               "client.");
  }
  // After a successful JOIN the client and the event stream own the connection, so the guard must
  // not close it.
  guard.keep();
  co_return JoinResult{std::move(client),
                       OrvoEventStream{std::move(connected->sender), std::move(connected->events)},
                       std::move(*joined)};
}

std::string OrvoClient::stamp(data::OrvoReq& req) const {
  req.room_token = session_->room_token;
  req.user_id = session_->client_id;
  // fetch_add gives every request and notify its own number; for example, a counter at 7 yields
  // txid "7" and moves to 8.
  req.txid = std::to_string(connection_->txid_counter.fetch_add(1));
  return req.txid;
}

asio::awaitable<OrvoClient::Result<data::OrvoRespContent>> OrvoClient::request(
    data::OrvoReq& req) const {
  // Not a coroutine: the steps that never wait run here, as the caller
  // awaits the request, so that only exchange's one small frame is held
  // while the reply is awaited.
  if (is_closed()) return failed(OrvoError::already_closed());
  // The connection this request runs on, even if a recovery replaces it meanwhile.
  std::string txid = stamp(req);
  auto sid = answer_sid(req);
  // Without a session id, an empty string is passed with linked false, so it is ignored.
  auto registered = connection_->channel->register_now(sid ? std::move(*sid) : std::string(),
                                                       sid.has_value(), txid);
  // A refused registration (NetworkError after close_all, or DuplicateSessionId) returns before
  // anything is sent.
  if (!registered) return failed(std::move(registered.error()));
  // The text is serialized after stamping, so it carries the txid, room token and user id. The
  // connection is passed by value, so a recovery that replaces connection_ does not move this
  // exchange.
  return exchange(connection_, std::move(*registered), request_text(req),
                  session_->timings.reply_timeout);
}

asio::awaitable<OrvoClient::Result<void>> OrvoClient::notify(data::OrvoReq& req) const {
  if (is_closed()) co_return pelora::unexpected(OrvoError::already_closed());
  // The local copy keeps the connection alive across the send, even if recover() replaces
  // connection_ meanwhile.
  auto connection = connection_;
  stamp(req);
  auto sent = co_await connection->sender.send(request_text(req));
  if (!sent) {
    MLOG_ERROR(kOrvoClientTarget, "[Send notify error] {}", mlog::mask_secrets(sent.error().debug()));
    co_return pelora::unexpected(OrvoError::network_error());
  }
  co_return Result<void>{};
}

asio::awaitable<void> OrvoClient::close() const {
  // Marked closed before the close is awaited, so requests from that point on fail with
  // AlreadyClosed.
  mark_closed();
  auto connection = connection_;
  co_await connection->sender.close();
}

void OrvoClient::add_pending_unsubscribe(std::string session_id, std::string publisher_session_id,
                                         std::optional<data::PublisherType> subscriber_type) const {
  // After close, an unsubscribe is neither sent nor queued.
  if (is_closed()) return;
  std::lock_guard lock(session_->pending_lock);
  session_->pending_unsubscribes.push_back(
      {std::move(session_id), std::move(publisher_session_id), subscriber_type});
}

std::vector<PendingUnsubscribe> OrvoClient::pending_unsubscribes() const {
  std::lock_guard lock(session_->pending_lock);
  // Returns a copy, taken under the lock.
  return session_->pending_unsubscribes;
}

asio::awaitable<OrvoClient::Result<void>> OrvoClient::send_local_candidate(
    std::string session_id, std::string sdp_candidate, std::string sdp_mid,
    std::uint32_t m_line_index, std::string user_name_fragment) const {
  data::OrvoReq req{data::req::IceCandidate{
      std::move(session_id),
      {std::move(sdp_candidate), m_line_index, std::move(sdp_mid), std::move(user_name_fragment)}}};
  co_return co_await notify(req);
}

asio::awaitable<OrvoClient::Result<void>> OrvoClient::send_custom_event(
    std::vector<std::string> target_user_ids, data::CustomEventData data) const {
  data::OrvoReq req{data::req::SendCustomEvent{std::move(target_user_ids), std::move(data)}};
  co_return expect_reply<data::CustomEventAck>(co_await request(req));
}

asio::awaitable<OrvoClient::Result<void>> OrvoClient::unsubscribe(
    std::string session_id, std::string publisher_session_id,
    std::optional<data::PublisherType> subscriber_type) const {
  data::OrvoReq req{data::req::Unsubscribe{session_id, publisher_session_id, subscriber_type}};
  auto reply = co_await request(req);
  if (!reply) {
    // Only ConnectFailed and NetworkError queue the unsubscribe and report success; a server error
    // or timeout reaches the caller.
    if (!reply.error().is_connection_failure()) co_return pelora::unexpected(std::move(reply.error()));
    // Replayed by the next recovery.
    add_pending_unsubscribe(std::move(session_id), std::move(publisher_session_id), subscriber_type);
    co_return Result<void>{};
  }
  co_return expect_reply<data::Unsubscribed>(std::move(reply));
}

asio::awaitable<void> OrvoClient::leave() const {
  if (is_closed()) co_return;
  data::OrvoReq req{data::req::Leave{}};
  // The reply or error is logged either way, and the client is then closed whatever the outcome.
  auto reply = co_await request(req);
  if (reply) {
    MLOG_INFO("orvo", "{}", debug::debug_text(*reply));
  } else {
    MLOG_INFO("orvo", "{}", reply.error().display());
  }
  mark_closed();
  auto connection = connection_;
  co_await connection->sender.close();
}

asio::awaitable<OrvoClient::Result<void>> OrvoClient::send_subscribe_answer(std::string session_id,
                                                                            std::string sdp,
                                                                            bool as_request) const {
  data::OrvoReq req{data::req::SubscribeAnswer{
      std::move(session_id), data::SessionDescription{data::SdpType::Answer, std::move(sdp)}}};
  // As a notify, nothing is registered and no reply is awaited; as a request, SUCCESS is expected.
  if (!as_request) co_return co_await notify(req);
  co_return expect_reply<data::SUCCESS>(co_await request(req));
}

asio::awaitable<OrvoClient::Result<void>> OrvoClient::pause_stream(
    std::string session_id, std::string publisher_session_id) const {
  data::OrvoReq req{data::req::PauseStream{std::move(session_id), std::move(publisher_session_id)}};
  co_return expect_reply<data::StreamPaused>(co_await request(req));
}

asio::awaitable<OrvoClient::Result<void>> OrvoClient::resume_stream(
    std::string session_id, std::string publisher_session_id) const {
  data::OrvoReq req{data::req::ResumeStream{std::move(session_id), std::move(publisher_session_id)}};
  co_return expect_reply<data::StreamResumed>(co_await request(req));
}

asio::awaitable<OrvoClient::Result<void>> OrvoClient::change_stream(std::string session_id,
                                                                    std::string publisher_session_id,
                                                                    std::string user_id,
                                                                    data::SpatialLayer layer) const {
  data::OrvoReq req{data::req::ChangeStream{
      std::move(session_id),
      data::ChangeStreamPublisher{std::move(publisher_session_id), std::move(user_id),
                                  data::SubscribeOptions::for_layer(layer)}}};
  // Sent as a notify, so no session id is registered and no reply is awaited.
  co_return co_await notify(req);
}

asio::awaitable<OrvoClient::Result<data::SubscribeOffer>> OrvoClient::restart_subscriber_ice(
    std::string session_id) const {
  data::OrvoReq req{data::req::RestartIce{std::move(session_id), std::nullopt}};
  auto reply = co_await request(req);
  if (!reply) co_return pelora::unexpected(std::move(reply.error()));
  auto* offer = std::get_if<data::SubscribeOffer>(&*reply);
  // The only reply accepted is a SubscribeOffer.
  if (!offer) co_return pelora::unexpected(OrvoError::unexpected_reply(std::move(*reply)));
  co_return std::move(*offer);
}

asio::awaitable<void> OrvoClient::flush_pending_unsubscribes() const {
  if (is_closed()) co_return;
  std::vector<PendingUnsubscribe> entries;
  {
    std::lock_guard lock(session_->pending_lock);
    // The list is swapped out under the lock and unsubscribed without it: unsubscribe awaits, and
    // on a connection failure it takes the same lock again in add_pending_unsubscribe to queue the
    // entry anew.
    entries.swap(session_->pending_unsubscribes);
  }
  for (auto& entry : entries) {
    auto done = co_await unsubscribe(entry.session_id, entry.publisher_session_id,
                                     entry.subscriber_type);
    // Entries that failed for another reason are logged and dropped.
    if (!done) {
      MLOG_WARN("orvo", "pending unsubscribe dropped: {} {}", entry.session_id,
                done.error().display());
    }
  }
}

asio::awaitable<OrvoClient::Result<std::pair<OrvoEventStream, data::Recovered>>>
OrvoClient::recover() {
  if (is_closed()) co_return pelora::unexpected(OrvoError::already_closed());
  // The new connection shares the client's closed flag and the session's env and timings.
  auto connected = co_await connect(session_->env, closed_, session_->timings);
  if (!connected) co_return pelora::unexpected(std::move(connected.error()));

  // Request ids go on rising across the recovery.
  const auto next_txid = connection_->txid_counter.load();
  // Replaced before RECOVER, so RECOVER and every later request go on the new connection; requests
  // already running keep their own copy of the old one.
  connection_ = std::make_shared<ClientConnection>(std::move(connected->extra_sender),
                                                   std::move(connected->channel), next_txid);

  data::OrvoReq recover{data::req::Recover{session_->user_token}};
  auto reply = co_await request(recover);
  if (!reply) co_return pelora::unexpected(std::move(reply.error()));
  auto* recovered = std::get_if<data::Recovered>(&*reply);
  if (!recovered) co_return pelora::unexpected(OrvoError::unexpected_reply(std::move(*reply)));

  // An empty target list is passed, and a failed announcement fails the whole recovery.
  auto announced = co_await send_custom_event({}, data::CustomEventData{data::CustomEventData::Reconnected{}});
  if (!announced) co_return pelora::unexpected(std::move(announced.error()));

  // The queued unsubscribes are replayed only after RECOVER and the announcement have both
  // succeeded.
  co_await flush_pending_unsubscribes();
  co_return std::pair{OrvoEventStream{std::move(connected->sender), std::move(connected->events)},
                      std::move(*recovered)};
}

asio::awaitable<OrvoClient::Result<void>> OrvoClient::update_media_state(
    std::string session_id, data::MediaConfig media) const {
  data::OrvoReq req{data::req::MediaState{std::move(session_id), media}};
  // The reply must be a MediaStateAck; its content is not kept.
  co_return expect_reply<data::MediaStateAck>(co_await request(req));
}

}  // namespace orvo
