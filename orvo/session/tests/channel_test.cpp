// The request path over a sending half of our own (no receive service), so
// that sends can fail or take long on cue, and the registry driven
// directly: send failures, a registry whose connection has ended, the
// deadline counted from the end of the send, session-id links, replies
// before the wait, replaced and abandoned registrations.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <future>
#include <mutex>

#include "mlog/tests/capture_log.h"
#include "orvo/session/orvo_client.h"
#include "tests/support/runtime.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using base_websocket::WebSocketError;
using base_websocket::WebSocketMessage;

// Stands in for the sending half. It waits `delay`, then fails with `failure` if one is set, and
// otherwise records the payload.
class FakeHalf final : public base_websocket::SendHalf {
 public:
  std::chrono::milliseconds delay{0};
  std::optional<WebSocketError> failure;

  asio::awaitable<pelora::expected<void, WebSocketError>> send(WebSocketMessage m) override {
    // The delay comes before the failure check, so a failing send also takes the full delay.
    if (delay > 0ms) {
      asio::steady_timer timer(co_await asio::this_coro::executor, delay);
      co_await timer.async_wait(asio::use_awaitable);
    }
    if (failure) co_return pelora::unexpected(*failure);
    // The mutex exists because sent() is read from the test thread while sends run on the
    // runtime's thread.
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(m.payload));
    co_return pelora::expected<void, WebSocketError>{};
  }
  asio::awaitable<void> close() override { co_return; }

  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> sent_;
};

class RequestPath : public ::testing::Test {
 protected:
  // Drains lines captured by earlier tests so they cannot match here.
  void SetUp() override { mlog::testing::CaptureLog::get().take(); }

  // Builds a client with client id "u1", room token "r" and the given reply timeout. Its
  // connection uses the fixture's half_ and channel_ with the txid counter starting at 0, so tests
  // can also drive the registry directly.
  OrvoClient client(std::chrono::milliseconds reply_timeout = 10s) {
    auto session = std::make_shared<ClientSession>();
    session->client_id = "u1";
    session->room_token = "r";
    session->timings.reply_timeout = reply_timeout;
    return OrvoClient(std::make_shared<ClientConnection>(
                          base_websocket::WebSocketSender(half_, rt_.executor()), channel_, 0),
                      std::move(session), std::make_shared<std::atomic<bool>>(false));
  }
  std::size_t registered() { return rt_.run([&] { return channel_->size(); }); }
  bool logged(const std::string& line) {
    // take() empties the capture, so lines are collected into logs_ and a line seen once can still
    // be found later.
    for (auto& l : mlog::testing::CaptureLog::get().take()) logs_.push_back(std::move(l));
    return std::find(logs_.begin(), logs_.end(), line) != logs_.end();
  }
  bool wait_logged(const std::string& line) {
    // Polls for up to about 2.5 s, 500 checks 5 ms apart.
    for (int i = 0; i < 500 && !logged(line); ++i) std::this_thread::sleep_for(5ms);
    return logged(line);
  }
  // Waits until `n` requests are registered.
  void wait_registered(std::size_t n) {
    // Polls for up to about 2 s, then fails the test if the count is not exactly n.
    for (int i = 0; i < 1000 && registered() < n; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(registered(), n);
  }

  pelora::tests::Runtime rt_;
  std::shared_ptr<FakeHalf> half_ = std::make_shared<FakeHalf>();
  std::shared_ptr<Channel> channel_ = Channel::create(rt_.executor());
  std::vector<std::string> logs_;
};

// A PAUSE_STREAM for session `sid` with publisher id "p".
data::OrvoReq pause(std::string sid) { return data::OrvoReq{data::req::PauseStream{std::move(sid), "p"}}; }
// A SUBSCRIBE_ANSWER for `sid`. As SessionIdLinks shows, a request built from it is also
// registered under its session id.
data::OrvoReq answer(std::string sid) {
  return data::OrvoReq{data::req::SubscribeAnswer{std::move(sid), {data::SdpType::Answer, "v=0"}}};
}

TEST_F(RequestPath, FailedSendIsANetworkErrorAndLeavesNothingRegistered) {
  half_->failure = WebSocketError::of(WebSocketError::Kind::Io, "broken pipe");
  auto c = client();
  auto req = pause("s");
  auto reply = rt_.run([&] { return c.request(req); });
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), OrvoError::Kind::NetworkError);
  EXPECT_TRUE(logged("ERROR orvo::orvo_client [Send request error] Io(\"broken pipe\")"));
  // After a failed send, the request's registration has been removed again.
  EXPECT_EQ(registered(), 0u);
}

TEST_F(RequestPath, RequestAfterTheConnectionEndedFailsAtOnceAndSendsNothing) {
  auto c = client();
  rt_.run([&] { return channel_->close_all(data::Disconnected{}); });
  auto req = pause("s");
  auto start = std::chrono::steady_clock::now();
  auto reply = rt_.run([&] { return c.request(req); });
  // Finishing well under 5 s shows the request failed at once rather than waiting out its 10 s
  // reply timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // well inside its 10 s deadline
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), OrvoError::Kind::NetworkError);
  EXPECT_TRUE(half_->sent().empty());
  EXPECT_EQ(registered(), 0u);
}

TEST_F(RequestPath, TheReplyDeadlineCountsFromTheEndOfTheSend) {
  half_->delay = 400ms;
  auto c = client(300ms);
  auto req = pause("s");
  auto start = std::chrono::steady_clock::now();
  auto reply = rt_.run([&] { return c.request(req); });
  // A 400 ms send plus a 300 ms timeout takes at least 700 ms, so the timer starts only after the
  // send ends.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 700ms);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), OrvoError::Kind::RequestTimeout);
  EXPECT_EQ(registered(), 0u);
}

// When a wait for a reply ends, and whether it had a reply.
asio::awaitable<std::pair<bool, std::chrono::steady_clock::time_point>> waited(
    ReplyReceiver rx, std::chrono::milliseconds timeout) {
  auto got = co_await rx.recv(timeout);
  co_return std::pair{got.has_value(), std::chrono::steady_clock::now()};
}

// Every waiting request's deadline is kept by one timer of the channel: a
// request answered before its deadline leaves the timer to the others, and
// deadlines set out of order still pass in their own order.
TEST_F(RequestPath, ReplyDeadlinesOfManyWaitsPassInTheirOwnOrder) {
  // Registers txids "a", "b" and "c" directly on the registry, without a client.
  auto a = channel_->register_now({}, false, "a");
  auto b = channel_->register_now({}, false, "b");
  auto c = channel_->register_now({}, false, "c");
  ASSERT_TRUE(a && b && c);
  const auto start = std::chrono::steady_clock::now();
  auto fa = rt_.spawn([&] { return waited(std::move(*a), 150ms); });
  auto fb = rt_.spawn([&] { return waited(std::move(*b), 450ms); });
  auto fc = rt_.spawn([&] { return waited(std::move(*c), 250ms); });
  // "a" is answered at once. "b" and "c" time out, and "c" (250 ms) times out before "b" (450 ms)
  // although it was spawned later.
  channel_->deliver_now("a", data::SUCCESS{});
  for (auto* f : {&fa, &fb, &fc}) ASSERT_EQ(f->wait_for(5s), std::future_status::ready);
  const auto ra = fa.get(), rb = fb.get(), rc = fc.get();
  EXPECT_TRUE(ra.first) << "answered";
  EXPECT_FALSE(rb.first);
  EXPECT_FALSE(rc.first);
  EXPECT_GE(rc.second - start, 250ms);
  EXPECT_LT(rc.second - start, 450ms) << "the shorter deadline set later passes first";
  EXPECT_GE(rb.second - start, 450ms);
}

TEST_F(RequestPath, EveryWaitingRequestGetsDisconnectedWhenTheConnectionEnds) {
  auto c = client();
  std::vector<data::OrvoReq> reqs{pause("a"), pause("b"), pause("c")};
  std::vector<std::future<OrvoClient::Result<data::OrvoRespContent>>> replies;
  for (auto& r : reqs) replies.push_back(rt_.spawn([&] { return c.request(r); }));
  // All three must be registered before close_all, or a request registering late would miss it.
  wait_registered(3);
  rt_.run([&] { return channel_->close_all(data::Disconnected{}); });
  for (auto& r : replies) {
    auto got = r.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), OrvoError::Kind::NetworkError);
  }
}

TEST_F(RequestPath, SessionIdLinks) {
  auto c = client();
  auto first = answer("s");
  auto waiting = rt_.spawn([&] { return c.request(first); });
  wait_registered(1);
  // Waits until the first frame has actually been sent, so the later check that only one frame
  // went out means something.
  for (int i = 0; i < 1000 && half_->sent().empty(); ++i) std::this_thread::sleep_for(2ms);

  // A second request for the same session id is refused and not sent.
  auto second = answer("s");
  auto refused = rt_.run([&] { return c.request(second); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Duplicate session id s");
  EXPECT_TRUE(logged("ERROR orvo::channel register_sid: duplicate sid s, dropping new registration"));
  EXPECT_EQ(half_->sent().size(), 1u);

  // SUBSCRIBED completes the first; its own reply then finds nobody.
  rt_.run([&] { return channel_->deliver_sid("s", data::SUCCESS{}); });
  auto got = waiting.get();
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::holds_alternative<data::SUCCESS>(*got));
  rt_.run([&] { return channel_->deliver(first.txid, data::SUCCESS{}); });
  EXPECT_TRUE(logged("INFO orvo::channel can't find receiver!"));

  // The id registers again; answered by its txid, its link goes too.
  auto third = answer("s");
  auto again = rt_.spawn([&] { return c.request(third); });
  wait_registered(1);
  rt_.run([&] { return channel_->deliver(third.txid, data::SUCCESS{}); });
  EXPECT_TRUE(again.get());
  auto link = rt_.run([&] { return channel_->take_by_sid("s"); });
  EXPECT_FALSE(link);
}

TEST_F(RequestPath, ReplyBeforeTheWaitAndReplacedRegistration) {
  auto early = rt_.run([&] { return channel_->register_txid("1"); });
  ASSERT_TRUE(early);
  // A reply delivered before recv is kept and returned by the later recv.
  rt_.run([&] { return channel_->deliver("1", data::Left{{"u9"}}); });
  auto got = rt_.run([&] { return early->recv(10ms); });
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<data::Left>(*got).user_id.value, "u9");

  // Registering the same txid a second time cancels the older receiver, whose recv then fails with
  // CancelledOperation.
  auto old = rt_.run([&] { return channel_->register_txid("2"); });
  auto replacing = rt_.run([&] { return channel_->register_txid("2"); });
  ASSERT_TRUE(old && replacing);
  auto cancelled = rt_.run([&] { return old->recv(10s); });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), OrvoError::Kind::CancelledOperation);
  // Once all three receivers are closed, nothing is left registered.
  rt_.run([&] { return replacing->close(); });
  rt_.run([&] { return old->close(); });
  rt_.run([&] { return early->close(); });
  EXPECT_EQ(registered(), 0u);
}

TEST_F(RequestPath, AbandonedReceiverIsUnregisteredInTheBackground) {
  {
    // "6" is closed explicitly and leaves no warning. "7" goes out of scope unused, which logs a
    // warning and unregisters it in the background. Inside the scope the count is 1 because "6" is
    // already gone.
    auto closed = rt_.run([&] { return channel_->register_txid("6"); });
    rt_.run([&] { return closed->close(); });
    auto dropped = rt_.run([&] { return channel_->register_txid("7"); });
    ASSERT_TRUE(dropped);
    EXPECT_EQ(registered(), 1u);
  }
  EXPECT_TRUE(logged("WARN orvo::channel receiver is dropped without recv or close, id: 7"));
  EXPECT_FALSE(logged("WARN orvo::channel receiver is dropped without recv or close, id: 6"));
  // Background removal takes time, so the count is polled until it reaches zero.
  for (int i = 0; i < 500 && registered() > 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(registered(), 0u);
  // A reply for "7" after its removal finds no receiver.
  rt_.run([&] { return channel_->deliver("7", data::SUCCESS{}); });
  EXPECT_TRUE(wait_logged("INFO orvo::channel can't find receiver!"));
}

}  // namespace
}  // namespace orvo
