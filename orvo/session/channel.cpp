#include "orvo/session/channel.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <random>

#include "mlog/log.h"
#include "runner/receive.h"

namespace orvo {
namespace {

constexpr const char* kChannelTarget = "orvo::channel";

std::uint64_t random_seed() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return rng();
}

asio::awaitable<void> unregister_in_background(std::shared_ptr<Channel> channel, std::string txid) {
  auto sender = co_await channel->unregister_sid(txid);
  // `sender` goes here, closing a slot nobody waits on.
}

}  // namespace

std::size_t SeededHash::operator()(const std::string& key) const noexcept {
  // FNV-1a from the seed, then a final mix so that the seed reaches every bit.
  std::uint64_t h = seed ^ 0xcbf29ce484222325ull;
  for (unsigned char c : key) h = (h ^ c) * 0x100000001b3ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

ReplyReceiver::~ReplyReceiver() {
  end_deadline();
  if (rx_) rx_->set_waker(nullptr);  // a wait ended unfinished: the state must not keep itself
  if (!txid_ || !channel_) return;
  MLOG_WARN(kChannelTarget, "receiver is dropped without recv or close, id: {}", *txid_);
  asio::co_spawn(channel_->executor(), unregister_in_background(channel_, std::move(*txid_)),
                 asio::detached);
}

asio::awaitable<pelora::expected<data::OrvoRespContent, OrvoError>> ReplyReceiver::recv(
    std::chrono::milliseconds timeout) {
  const auto waker = begin_wait(timeout);
  if (!waker) co_return pelora::unexpected(OrvoError::cancelled_operation());  // waited already
  while (!outcome_ready()) co_await waker->wait();
  co_return take_outcome(false);
}

std::shared_ptr<runner::Waker> ReplyReceiver::begin_wait(std::chrono::milliseconds timeout) {
  if (!rx_) return nullptr;
  end_deadline();  // a wait begun again leaves its earlier place
  const auto now = std::chrono::steady_clock::now();
  // A deadline past the clock's range means none.
  watched_.bounded = timeout < std::chrono::steady_clock::time_point::max() - now;
  watched_.at = watched_.bounded ? now + timeout : std::chrono::steady_clock::time_point::max();
  // Every outstanding request holds its receiver: the waker lives in the
  // slot's state, and the outcome stays there until it is taken.
  auto waker = rx_->own_waker();
  rx_->set_waker(waker);
  if (watched_.bounded) {
    watched_.waker = waker;
    channel_->watch(watched_);
  }
  return waker;
}

void ReplyReceiver::end_deadline() {
  if (channel_ && watched_.waker) {
    channel_->unwatch(watched_);
    watched_.waker.reset();
  }
}

bool ReplyReceiver::outcome_ready() const {
  return rx_->ready() ||
         (watched_.bounded && std::chrono::steady_clock::now() >= watched_.at);
}

pelora::expected<data::OrvoRespContent, OrvoError> ReplyReceiver::take_outcome(bool then_close) {
  auto rx = std::move(*rx_);
  rx_.reset();
  rx.set_waker(nullptr);
  end_deadline();
  // The slot first: a reply that came with the deadline is still taken.
  auto p = rx.poll();
  if (p.item) {
    txid_.reset();  // whoever filled the slot took the registration out first
    return std::move(*p.item);
  }
  if (then_close) release();
  if (p.closed) return pelora::unexpected(OrvoError::cancelled_operation());
  MLOG_INFO(kChannelTarget, "Teceiver timeout !!!!!");
  return pelora::unexpected(OrvoError::request_timeout());
}

asio::awaitable<void> ReplyReceiver::close() {
  release();
  co_return;
}

void ReplyReceiver::release() {
  end_deadline();
  if (txid_) {
    std::string txid = std::move(*txid_);
    txid_.reset();
    auto sender = channel_->unregister_now(txid);
    // `sender` goes here, outside the lock, closing a slot nobody waits on.
  }
  channel_.reset();
}

Channel::Channel(asio::any_io_executor executor)
    : pending_(0, SeededHash{random_seed()}),
      sid_to_txid_(0, SeededHash{random_seed()}),
      txid_to_sid_(0, SeededHash{random_seed()}),
      executor_(std::move(executor)) {}

std::shared_ptr<Channel> Channel::create(asio::any_io_executor executor) {
  return std::shared_ptr<Channel>(new Channel(std::move(executor)));
}

asio::awaitable<pelora::expected<ReplyReceiver, OrvoError>> Channel::register_txid(
    std::string txid) {
  co_return register_now({}, false, std::move(txid));
}

asio::awaitable<pelora::expected<ReplyReceiver, OrvoError>> Channel::register_sid(
    std::string sid, std::string txid) {
  co_return register_now(std::move(sid), true, std::move(txid));
}

pelora::expected<ReplyReceiver, OrvoError> Channel::register_now(std::string sid, bool linked,
                                                                std::string txid) {
  // No structured bindings in coroutines: g++ 12 miscompiles them.
  auto slot = runner::oneshot<data::OrvoRespContent>();
  auto& tx = slot.first;
  auto& rx = slot.second;
  std::optional<PendingReplySender> replaced;  // dropped after the lock, closing its slot
  {
    std::lock_guard guard(lock_);
    if (closed_) return pelora::unexpected(OrvoError::network_error());
    if (linked && sid_to_txid_.contains(sid)) {
      MLOG_ERROR(kChannelTarget, "register_sid: duplicate sid {}, dropping new registration", sid);
      return pelora::unexpected(OrvoError::duplicate_session_id(std::move(sid)));
    }
    if (auto it = pending_.find(txid); it != pending_.end()) {
      replaced.emplace(std::move(it->second));
      it->second = std::move(tx);
    } else {
      pending_.emplace(txid, std::move(tx));
    }
    if (linked) {
      sid_to_txid_.insert_or_assign(sid, txid);
      txid_to_sid_.insert_or_assign(txid, sid);
    }
  }
  return ReplyReceiver(std::move(rx), std::move(txid), shared_from_this());
}

std::optional<PendingReplySender> Channel::take_pending(const std::string& txid) {
  auto it = pending_.find(txid);
  if (it == pending_.end()) return std::nullopt;
  std::optional<PendingReplySender> sender(std::move(it->second));
  pending_.erase(it);
  return sender;
}

asio::awaitable<std::optional<PendingReplySender>> Channel::unregister_sid(std::string txid) {
  co_return unregister_now(txid);
}

std::optional<PendingReplySender> Channel::unregister_now(const std::string& txid) {
  std::lock_guard guard(lock_);
  if (auto link = txid_to_sid_.find(txid); link != txid_to_sid_.end()) {
    sid_to_txid_.erase(link->second);
    txid_to_sid_.erase(link);
  }
  return take_pending(txid);
}

asio::awaitable<std::optional<PendingReplySender>> Channel::take_by_sid(std::string sid) {
  std::lock_guard guard(lock_);
  auto link = sid_to_txid_.find(sid);
  if (link == sid_to_txid_.end()) co_return std::nullopt;
  std::string txid = std::move(link->second);
  sid_to_txid_.erase(link);
  txid_to_sid_.erase(txid);
  co_return take_pending(txid);
}

asio::awaitable<std::vector<PendingReplySender>> Channel::take_all() {
  std::lock_guard guard(lock_);
  txid_to_sid_.clear();
  sid_to_txid_.clear();
  std::vector<PendingReplySender> senders;
  senders.reserve(pending_.size());
  for (auto& entry : pending_) senders.push_back(std::move(entry.second));
  pending_.clear();
  co_return senders;
}

namespace {
void hand_over(std::optional<PendingReplySender> sender, data::OrvoRespContent content) {
  if (!sender) {
    MLOG_INFO(kChannelTarget, "can't find receiver!");
    return;
  }
  // The waiter may be gone: dropped silently. A waiter on this thread's
  // context goes on at once: the receive service does nothing after the
  // hand-over that it could mind.
  (void)sender->send_inline(std::move(content));
}
}  // namespace

asio::awaitable<void> Channel::deliver(std::string txid, data::OrvoRespContent content) {
  deliver_now(txid, std::move(content));
  co_return;
}

void Channel::deliver_now(const std::string& txid, data::OrvoRespContent content) {
  hand_over(unregister_now(txid), std::move(content));
}

asio::awaitable<void> Channel::deliver_sid(std::string sid, data::OrvoRespContent content) {
  hand_over(co_await take_by_sid(sid), std::move(content));
}

asio::awaitable<void> Channel::cancel_all() {
  auto senders = co_await take_all();
  senders.clear();  // each waiter finds its slot closed
}

asio::awaitable<void> Channel::close_all(data::OrvoRespContent content) {
  std::vector<PendingReplySender> senders;
  {
    std::lock_guard guard(lock_);
    closed_ = true;
  }
  senders = co_await take_all();
  for (auto& s : senders) (void)s.send(content);
}

void Channel::watch(ReplyReceiver::Deadline& d) {
  std::lock_guard guard(lock_);
  // From the back: deadlines mostly come in the order of their sends.
  auto* after = deadlines_tail_;
  while (after && after->at > d.at) after = after->prev;
  d.prev = after;
  d.next = after ? after->next : deadlines_head_;
  (d.next ? d.next->prev : deadlines_tail_) = &d;
  (after ? after->next : deadlines_head_) = &d;
  d.linked = true;
  arm_by(d.at);
}

void Channel::unwatch(ReplyReceiver::Deadline& d) {
  std::lock_guard guard(lock_);
  if (!d.linked) return;
  (d.prev ? d.prev->next : deadlines_head_) = d.next;
  (d.next ? d.next->prev : deadlines_tail_) = d.prev;
  d.prev = d.next = nullptr;
  d.linked = false;
}

void Channel::arm_by(std::chrono::steady_clock::time_point at) {
  if (timer_at_ <= at) return;
  if (!deadline_timer_) deadline_timer_.emplace(executor_);
  deadline_timer_->expires_at(at);  // an earlier arming's wait ends as cancelled
  timer_at_ = at;
  deadline_timer_->async_wait(
      [weak = weak_from_this()](boost::system::error_code ec) {
        if (ec) return;
        if (auto channel = weak.lock()) channel->deadlines_due();
      });
}

void Channel::deadlines_due() {
  std::vector<std::shared_ptr<runner::Waker>> due;
  {
    std::lock_guard guard(lock_);
    timer_at_ = std::chrono::steady_clock::time_point::max();
    const auto now = std::chrono::steady_clock::now();
    while (deadlines_head_ && deadlines_head_->at <= now) {
      auto* d = deadlines_head_;
      deadlines_head_ = d->next;
      (deadlines_head_ ? deadlines_head_->prev : deadlines_tail_) = nullptr;
      d->prev = d->next = nullptr;
      d->linked = false;
      due.push_back(d->waker);  // a copy: its receiver releases its own
    }
    if (deadlines_head_) arm_by(deadlines_head_->at);
  }
  for (auto& w : due) w->notify();  // outside the lock: a woken wait takes it again
}

asio::awaitable<std::size_t> Channel::size() {
  std::lock_guard guard(lock_);
  co_return pending_.size();
}

}  // namespace orvo
