// OrvoClient: the handle of one signalling session, three shared parts that
// every copy shares: the current connection (sender, pending-reply
// registry, request counter), the session (identity, tokens, environment,
// pending unsubscriptions) and the closed flag. A recovery gives the handle
// it is called on a new connection part; earlier copies keep the old one.
//
//   auto joined = co_await OrvoClient::join(name, client_id, user_token, room_token,
//                                           SignalEnv::custom(url));
//   data::OrvoReq leave{data::req::Leave{}};
//   auto reply = co_await joined->client.request(leave);
//   co_await joined->client.close();
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base_websocket/receiver.h"
#include "base_websocket/sender.h"
#include "orvo/data/comm.h"
#include "orvo/data/event.h"
#include "orvo/data/request.h"
#include "orvo/data/resp.h"
#include "orvo/session/channel.h"
#include "orvo/session/env.h"
#include "orvo/session/error.h"
#include "platform/compat/expected.h"
#include "runner/channel.h"
#include "runner/timings.h"

namespace orvo {

using ClosedFlag = std::shared_ptr<std::atomic<bool>>;

// What the owner of a session receives from one connection: its sender and
// the server events that its receive service passes on, in arrival order.
// The stream ends when that service ends.
struct OrvoEventStream {
  base_websocket::WebSocketSender sender;
  runner::Receiver<data::OrvoEvents> events;
};

// An UNSUBSCRIBE that failed for a connection reason, kept for the next
// recovery.
struct PendingUnsubscribe {
  std::string session_id;
  std::string publisher_session_id;
  std::optional<data::PublisherType> subscriber_type;
  friend bool operator==(const PendingUnsubscribe&, const PendingUnsubscribe&) = default;
};

struct ClientConnection {
  ClientConnection(base_websocket::WebSocketSender sender, std::shared_ptr<Channel> channel,
                   std::uint64_t first_txid)
      : sender(std::move(sender)), channel(std::move(channel)), txid_counter(first_txid) {}
  base_websocket::WebSocketSender sender;
  std::shared_ptr<Channel> channel;
  std::atomic<std::uint64_t> txid_counter;
};

struct ClientSession {
  std::string name;       // the display name the client joined with
  std::string client_id;  // sent as userId in every request
  std::string user_token;
  std::string room_token;
  SignalEnv env;
  runner::Timings timings;
  std::atomic<bool> session_flag{false};

  std::mutex pending_lock;  // held only to append or to take the list
  std::vector<PendingUnsubscribe> pending_unsubscribes;
};

struct JoinResult;

// One opened connection before it belongs to a client.
struct Connected {
  base_websocket::WebSocketSender sender;
  base_websocket::WebSocketSender extra_sender;
  std::shared_ptr<Channel> channel;
  runner::Receiver<data::OrvoEvents> events;
};

class OrvoClient {
 public:
  template <class T>
  using Result = pelora::expected<T, OrvoError>;

  OrvoClient(std::shared_ptr<ClientConnection> connection, std::shared_ptr<ClientSession> session,
             ClosedFlag closed)
      : connection_(std::move(connection)), session_(std::move(session)), closed_(std::move(closed)) {}

  // Opens the endpoint of `env` ("Sec-WebSocket-Protocol: orvo-signal", no
  // credentials), creates the connection's registry and event queue and
  // starts its receive service. ConnectFailed on any failure.
  static asio::awaitable<Result<Connected>> connect(SignalEnv env, ClosedFlag closed,
                                                    runner::Timings timings);
  // Connects, builds the three parts with a request counter of 0 and sends
  // JOIN (txid "0") with the label of `name` and `client_id`; any reply but
  // JOINED is an error. A join that fails or is abandoned once connected
  // closes its connection (no LEAVE): nobody else would.
  static asio::awaitable<Result<JoinResult>> join(std::string name, std::string client_id,
                                                  std::string user_token, std::string room_token,
                                                  SignalEnv env, runner::Timings timings = {});

  OrvoClient clone() const { return *this; }

  // One request and its reply: stamps room token, user id and a fresh txid
  // into `req`, registers, sends, waits at most the reply timeout from the
  // end of the send. ERROR becomes ServerError, DISCONNECTED NetworkError;
  // any other reply comes back unchanged for the caller to check.
  asio::awaitable<Result<data::OrvoRespContent>> request(data::OrvoReq& req) const;
  // A message that expects no reply: stamped the same way, never registered.
  asio::awaitable<Result<void>> notify(data::OrvoReq& req) const;
  // Marks the client closed and closes its current connection.
  asio::awaitable<void> close() const;

  // A fresh connection for this session: RECOVER with the session's user
  // token on it, then the RECONNECTED custom event, then the replay of the
  // pending unsubscriptions. Only this handle moves to the new connection.
  asio::awaitable<Result<std::pair<OrvoEventStream, data::Recovered>>> recover();

  // One ICE_CANDIDATE notification: the session id and the candidate
  // record, stamped and sent like every notification; no reply awaited.
  asio::awaitable<Result<void>> send_local_candidate(std::string session_id,
                                                     std::string sdp_candidate,
                                                     std::string sdp_mid,
                                                     std::uint32_t m_line_index,
                                                     std::string user_name_fragment) const;
  asio::awaitable<Result<void>> send_custom_event(std::vector<std::string> target_user_ids,
                                                  data::CustomEventData data) const;
  // A connection failure keeps the unsubscription for the next recovery and
  // counts as success.
  asio::awaitable<Result<void>> unsubscribe(std::string session_id,
                                            std::string publisher_session_id,
                                            std::optional<data::PublisherType> subscriber_type) const;

  // LEAVE, one info record of its outcome, then closed. Nothing at all on a
  // closed client; never fails.
  asio::awaitable<void> leave() const;
  // SUBSCRIBE_ANSWER: as a request confirmed only by SUCCESS, or as a
  // notify that returns once the frame is sent.
  asio::awaitable<Result<void>> send_subscribe_answer(std::string session_id, std::string sdp,
                                                      bool as_request) const;
  asio::awaitable<Result<void>> pause_stream(std::string session_id,
                                             std::string publisher_session_id) const;
  asio::awaitable<Result<void>> resume_stream(std::string session_id,
                                              std::string publisher_session_id) const;
  // CHANGE_STREAM as a notify; the server sends no reply.
  asio::awaitable<Result<void>> change_stream(std::string session_id,
                                              std::string publisher_session_id, std::string user_id,
                                              data::SpatialLayer layer) const;
  // RESTART_ICE of a subscription (no description); its new offer.
  asio::awaitable<Result<data::SubscribeOffer>> restart_subscriber_ice(std::string session_id) const;

  asio::awaitable<void> flush_pending_unsubscribes() const;

  bool is_closed() const { return closed_->load(std::memory_order_relaxed); }
  void mark_closed() const { closed_->store(true, std::memory_order_relaxed); }
  bool session_flag() const { return session_->session_flag.load(std::memory_order_relaxed); }
  void add_pending_unsubscribe(std::string session_id, std::string publisher_session_id,
                               std::optional<data::PublisherType> subscriber_type) const;
  // A copy of the list, for checks.
  std::vector<PendingUnsubscribe> pending_unsubscribes() const;

  // MEDIA_STATE for one publication; only MEDIA_STATE_ACK is success.
  asio::awaitable<Result<void>> update_media_state(std::string session_id,
                                                   data::MediaConfig media) const;

  const std::shared_ptr<ClientConnection>& connection() const { return connection_; }
  const std::shared_ptr<ClientSession>& session() const { return session_; }
  const ClosedFlag& closed_flag() const { return closed_; }

 private:
  // Stamps identity and the next txid; gives the txid.
  std::string stamp(data::OrvoReq& req) const;

  std::shared_ptr<ClientConnection> connection_;
  std::shared_ptr<ClientSession> session_;
  ClosedFlag closed_;
};

struct JoinResult {
  OrvoClient client;
  OrvoEventStream stream;
  data::Joined joined;
};

}  // namespace orvo
