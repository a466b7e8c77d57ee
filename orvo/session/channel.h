// Channel: the pending-reply registry of one signalling connection. A
// request registers its txid (and, for SUBSCRIBE_ANSWER and CHANGE_STREAM,
// its session id) before it sends, then waits on its ReplyReceiver; the
// connection's receive service hands each reply over by txid, a SUBSCRIBED
// event by session id, and ends whatever still waits when the connection
// ends. One lock covers the three maps and is held only for map work, never
// across a suspension, while a slot is filled or a reply awaited. Texts are
// taken by value: a coroutine may run after its caller's temporaries.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "orvo/data/resp.h"
#include "orvo/session/error.h"
#include "platform/compat/expected.h"
#include "runner/oneshot.h"
#include "runner/receive.h"

namespace orvo {

using PendingReplySender = runner::OneshotSender<data::OrvoRespContent>;
using PendingReplyReceiver = runner::OneshotReceiver<data::OrvoRespContent>;

// A string hash with a random seed of its own per map.
struct SeededHash {
  std::uint64_t seed;
  std::size_t operator()(const std::string& key) const noexcept;
};

class Channel;

// What a registration hands to the waiting request.
class ReplyReceiver {
 public:
  ReplyReceiver(PendingReplyReceiver rx, std::string txid, std::shared_ptr<Channel> channel)
      : rx_(std::move(rx)), txid_(std::move(txid)), channel_(std::move(channel)) {}
  ReplyReceiver(ReplyReceiver&& other) noexcept
      : rx_(std::exchange(other.rx_, std::nullopt)),
        txid_(std::exchange(other.txid_, std::nullopt)),
        channel_(std::move(other.channel_)) {
    watched_.at = other.watched_.at;
    watched_.bounded = other.watched_.bounded;
  }
  ReplyReceiver& operator=(ReplyReceiver&&) = delete;
  // Still registered (neither close nor a reply took the txid): logs and
  // leaves the unregistration to a background task.
  ~ReplyReceiver();

  // The reply, CancelledOperation when the slot closed without one, or
  // RequestTimeout once `timeout` has passed since this call began. A reply
  // that is there when the deadline passes still wins.
  asio::awaitable<pelora::expected<data::OrvoRespContent, OrvoError>> recv(
      std::chrono::milliseconds timeout);
  // Removes the registration, if this receiver still holds its txid.
  asio::awaitable<void> close();
  // The same, at once.
  void release();

  // recv() in steps, for a caller that waits in its own frame:
  //   auto waker = rx.begin_wait(timeout);
  //   while (!rx.outcome_ready()) co_await waker->wait();
  //   auto outcome = rx.take_outcome(then_close);
  // begin_wait gives nothing when the reply was waited for already; with
  // `then_close` the registration goes as the outcome is taken, as by close().
  std::shared_ptr<runner::Waker> begin_wait(std::chrono::milliseconds timeout);
  // The waker that begin_wait gives, for a caller that waits on something
  // else first.
  std::shared_ptr<runner::Waker> waker() const { return rx_->own_waker(); }
  bool outcome_ready() const;
  pelora::expected<data::OrvoRespContent, OrvoError> take_outcome(bool then_close);

 private:

  friend class Channel;
  // This receiver's place among its channel's reply deadlines while a
  // bounded wait runs; guarded by the channel's lock. A receiver is not
  // moved once its wait has begun.
  struct Deadline {
    std::chrono::steady_clock::time_point at{};
    std::shared_ptr<runner::Waker> waker;
    Deadline* prev = nullptr;
    Deadline* next = nullptr;
    bool linked = false;
    bool bounded = false;  // the wait has a deadline at all; the receiver's own
  };
  // Leaves the channel's deadlines, if it is among them.
  void end_deadline();

  std::optional<PendingReplyReceiver> rx_;
  std::optional<std::string> txid_;
  std::shared_ptr<Channel> channel_;
  Deadline watched_;
};

class Channel : public std::enable_shared_from_this<Channel> {
 public:
  // `executor` runs the background unregistration of abandoned requests.
  static std::shared_ptr<Channel> create(asio::any_io_executor executor);

  // Registers a txid. Fails with NetworkError once close_all has run: the
  // connection is over and nothing would ever answer.
  asio::awaitable<pelora::expected<ReplyReceiver, OrvoError>> register_txid(std::string txid);
  // Also links a session id; DuplicateSessionId while another request
  // holds it.
  asio::awaitable<pelora::expected<ReplyReceiver, OrvoError>> register_sid(std::string sid,
                                                                           std::string txid);
  asio::awaitable<std::optional<PendingReplySender>> unregister_sid(std::string txid);
  // The same two at once, for a caller that must not suspend: neither waits.
  // `sid` counts only when `linked`.
  pelora::expected<ReplyReceiver, OrvoError> register_now(std::string sid, bool linked,
                                                          std::string txid);
  std::optional<PendingReplySender> unregister_now(const std::string& txid);
  asio::awaitable<std::optional<PendingReplySender>> take_by_sid(std::string sid);
  asio::awaitable<std::vector<PendingReplySender>> take_all();

  // The receive service's side.
  asio::awaitable<void> deliver(std::string txid, data::OrvoRespContent content);
  // The same at once: it never waits.
  void deliver_now(const std::string& txid, data::OrvoRespContent content);
  asio::awaitable<void> deliver_sid(std::string sid, data::OrvoRespContent content);
  asio::awaitable<void> cancel_all();
  // Gives every waiting request a copy of `content` and refuses later
  // registrations.
  asio::awaitable<void> close_all(data::OrvoRespContent content);

  // Registrations held, for checks.
  asio::awaitable<std::size_t> size();

  // Wakes `d.waker` once `d.at` has passed, until unwatched.
  void watch(ReplyReceiver::Deadline& d);
  void unwatch(ReplyReceiver::Deadline& d);

  const asio::any_io_executor& executor() const { return executor_; }

 private:
  explicit Channel(asio::any_io_executor executor);
  // Under the lock: removes one entry of `pending`.
  std::optional<PendingReplySender> take_pending(const std::string& txid);

  template <class V>
  using Map = std::unordered_map<std::string, V, SeededHash>;

  std::mutex lock_;
  Map<PendingReplySender> pending_;
  Map<std::string> sid_to_txid_;
  Map<std::string> txid_to_sid_;
  // The timer's handler: wakes the waits whose deadline has passed.
  void deadlines_due();
  // Under the lock: arms the timer for `at` unless it fires by then anyway.
  void arm_by(std::chrono::steady_clock::time_point at);

  bool closed_ = false;  // close_all has run; guarded by lock_
  asio::any_io_executor executor_;
  // The reply deadlines of waiting requests, earliest first, and one timer
  // for all of them, guarded by lock_. The timer stays armed for the
  // earliest deadline it was set to; when that request ends first, the
  // timer still fires, finds nothing due and is set to the next. A request
  // thus costs no timer work of its own.
  ReplyReceiver::Deadline* deadlines_head_ = nullptr;
  ReplyReceiver::Deadline* deadlines_tail_ = nullptr;
  std::optional<asio::steady_timer> deadline_timer_;
  std::chrono::steady_clock::time_point timer_at_ = std::chrono::steady_clock::time_point::max();
};

}  // namespace orvo
