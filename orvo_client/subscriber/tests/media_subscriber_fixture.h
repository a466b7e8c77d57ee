// What the media-subscriber tests share: the local signalling server with a
// peer's camera and a peer's screen, a joined client, the media library's
// model with its call log, the candidate sender, and owner actors that each
// hold one media subscriber and run its connection events on their task.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <sstream>

#include "orvo/session/tests/session_fixture.h"
#include "orvo_client/subscriber/media_subscriber.h"
#include "platform/mova_rtc/mova_rtc_test_control.h"
#include "runner/spawn.h"
#include "webrtc_async/peer_connection_context.h"
#include "webrtc_async/tests/model.h"

namespace orvo_client::testing {

using namespace std::chrono_literals;
using orvo::data::SpatialLayer;
using pelora::tests::Answer;
using pelora::tests::json_member;
using pelora::tests::Reply;
using webrtc::IceConnectionState;

// What the owners' event handlers did, shared with the test thread.
struct Journal {
  void add(std::string line) {
    {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    }
    changed.notify_all();
  }
  bool wait_for(const std::string& line, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(
        lock, timeout, [&] { return std::find(lines.begin(), lines.end(), line) != lines.end(); });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
};

inline std::string outcome(const ClientResult<void>& r) { return r ? "ok" : r.error().display(); }

// A receiver's state reduced to its media subscriber: it hands its
// connection's events to it, unless told to only note them.
struct Owner final : PcEventOwner {
  explicit Owner(std::shared_ptr<Journal> journal) : journal(std::move(journal)) {}
  std::optional<std::uint64_t> pc_id() const override {
    return media ? media->pc_id() : std::nullopt;
  }
  asio::awaitable<void> on_negotiation_needed_event(std::uint32_t event_id) override {
    if (!react) co_return;
    auto done = co_await media->on_negotiation_needed_event(event_id);
    journal->add("negotiation " + outcome(done));
  }
  asio::awaitable<void> on_ice_connection_change(IceConnectionState state) override {
    if (!react) co_return;
    auto done = co_await media->on_ice_connection_change(state);
    journal->add("ice " + std::string(webrtc::display(state)) + " " + outcome(done));
  }
  asio::awaitable<void> on_media_source_ended() override { co_return; }

  std::optional<MediaSubscriber<Owner>> media;
  std::shared_ptr<Journal> journal;
  bool react = true;
};

inline asio::awaitable<void> run_owner(runner::TaskReceiver<Owner> mailbox, Owner owner) {
  for (;;) {
    auto task = co_await mailbox.recv();
    if (!task) break;
    co_await (*task)(owner);
  }
}

// What a test reads of a media subscriber.
struct View {
  bool active = false;
  std::optional<orvo::Subscription> subscription;
  std::optional<std::uint64_t> pc_id;
  bool negotiation_pending = false;
  bool paused_wish = false;
};

using OwnerHandle = runner::TaskSender<Owner>;

class MediaTest : public orvo::testing::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    server_->add_publisher({"cam-7", "bob", "normal"});
    server_->add_publisher({"scr-1", "carol", "screen"});
    ctx_.emplace(webrtc_async::PeerConnectionContext::create(0, 0, "").value());
    joined_.emplace(join(t_));
    candidates_.emplace(rt_.executor(), joined_->client, "cand-1");
    mova_test_clear_call_log();
  }
  // A fault the model recorded (an event for a connection already gone, a
  // call from a second thread) fails this test and is not left for the next.
  void TearDown() override {
    owners_.clear();
    candidates_.reset();
    ctx_.reset();
    EXPECT_TRUE(webrtc_async::testing::all_released());
    EXPECT_EQ(webrtc_async::testing::faults(), "");
    mova_test_reset();
    SessionTest::TearDown();
  }

  const orvo::OrvoClient& client() { return joined_->client; }

  // Runs `f` (Owner& -> awaitable) on the owner's task and gives its value.
  template <class F>
  auto on(const OwnerHandle& owner, F f) {
    auto r = rt_.run([&] { return owner.request(std::move(f)); });
    if (!r) ADD_FAILURE() << "the owner is gone";
    if constexpr (!std::is_void_v<typename decltype(r)::value_type>) return std::move(*r);
  }
  // The same without waiting for the result.
  template <class F>
  auto spawn_on(OwnerHandle owner, F f) {
    return rt_.spawn([owner, f = std::move(f)]() mutable { return owner.request(std::move(f)); });
  }
  OwnerHandle make_owner(MediaTarget target, bool react = true) {
    auto mailbox = runner::mailbox<Owner>();
    runner::spawn(rt_.executor(), run_owner(std::move(mailbox.second), Owner(journal_)));
    OwnerHandle owner = std::move(mailbox.first);
    auto weak = owner.downgrade();
    on(owner, [=, this](Owner& o) -> asio::awaitable<void> {
      o.media.emplace(*ctx_, candidates_->clone(), weak, joined_->client, target);
      o.react = react;
      co_return;
    });
    owners_.push_back(owner);
    return owner;
  }

  ClientResult<bool> start(const OwnerHandle& o) {
    return on(o, [](Owner& s) { return s.media->start(); });
  }
  ClientResult<bool> pull(const OwnerHandle& o) {
    return on(o, [](Owner& s) { return s.media->pull(); });
  }
  void close(const OwnerHandle& o) {
    auto closed = on(o, [](Owner& s) { return s.media->close(); });
    EXPECT_TRUE(closed);
  }
  View view(const OwnerHandle& o) {
    return on(o, [](Owner& s) -> asio::awaitable<View> {
      auto& m = *s.media;
      View v{m.active(), m.subscriber().subscription(), m.pc_id(),
             m.pc_info() && m.pc_info()->negotiation_pending, m.subscriber().paused()};
      co_return v;
    });
  }

  // The connection calls since the last call, once `n` have come, as
  // "name pc=N [type]": the description lengths and the bookkeeping calls
  // left out.
  std::vector<std::string> calls(std::size_t n = 0) {
    static const std::vector<std::string> kept{"create_peer_connection",
                                               "set_remote_description",
                                               "set_local_description",
                                               "create_answer",
                                               "restart_ice",
                                               "negotiation_needed",
                                               "destroy_pc"};
    std::vector<std::string> out;
    auto until = std::chrono::steady_clock::now() + 5s;
    do {
      out.clear();
      std::string buf(1 << 20, '\0');
      buf.resize(std::min(buf.size() - 1, mova_test_call_log(buf.data(), buf.size())));
      std::istringstream lines(buf);
      for (std::string line; std::getline(lines, line);) {
        const auto name = line.substr(0, line.find(' '));
        if (std::find(kept.begin(), kept.end(), name) == kept.end()) continue;
        if (name.starts_with("set_")) line = line.substr(0, line.rfind(' '));
        out.push_back(line);
      }
    } while (out.size() < n && std::chrono::steady_clock::now() < until &&
             (std::this_thread::sleep_for(2ms), true));
    mova_test_clear_call_log();
    return out;
  }
  // Only the names of calls() or the kinds of wire().
  static std::vector<std::string> names(std::vector<std::string> lines) {
    for (auto& l : lines) l = l.substr(0, l.find(' '));
    return lines;
  }
  // "EVENT sessionId" of the frames since the last call but candidates, once
  // `n` have come.
  std::vector<std::string> wire(std::size_t n = 0) {
    std::vector<std::string> out;
    auto until = std::chrono::steady_clock::now() + 5s;
    std::size_t end = seen_;
    for (;;) {
      out.clear();
      auto frames = server_->frames();
      for (std::size_t i = seen_; i < frames.size(); ++i) {
        auto event = *json_member(frames[i], "event");
        if (event == "ICE_CANDIDATE") continue;
        auto sid = json_member(frames[i], "sessionId");
        out.push_back(sid ? event + " " + *sid : event);
      }
      end = frames.size();
      if (out.size() >= n || std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(2ms);
    }
    seen_ = end;
    return out;
  }
  // The SUBSCRIBE_OFFER reply to the n-th request of `kind` (0 is the
  // first), with a session id and offer of the test's choice.
  void answer_by_hand(std::string_view kind, std::size_t n, const std::string& sid,
                      const std::string& sdp_json) {
    auto request = server_->wait_request(kind, n);
    ASSERT_TRUE(request) << kind;
    server_->send(R"({"event":"SUBSCRIBE_OFFER","userId":"bob","sessionId":")" + sid +
                  R"(","subscriberType":"normal","sessionDescription":{"type":"offer","sdp":)" +
                  sdp_json + R"(},"txid":")" + *json_member(*request, "txid") + "\"}");
  }
  std::size_t requests_of(std::string_view kind) {
    std::size_t n = 0;
    for (const auto& f : server_->frames()) n += json_member(f, "event") == kind;
    return n;
  }
  static std::string remote_offer_json() {
    char* offer = mova_test_make_remote_offer(0, 1);
    std::string text = json_quote(offer);
    mova_test_free_text(offer);
    return text;
  }
  // A JSON string of `text` (the model's offers hold only CR, LF and
  // printable ASCII).
  static std::string json_quote(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
      if (*p == '\r')
        out += "\\r";
      else if (*p == '\n')
        out += "\\n";
      else if (*p == '"' || *p == '\\')
        out += std::string("\\") + *p;
      else
        out += *p;
    }
    return out + "\"";
  }
  bool wait_destroyed(std::uint64_t pc_id) {
    auto until = std::chrono::steady_clock::now() + 5s;
    const auto line = "destroy_pc pc=" + std::to_string(pc_id);
    while (std::chrono::steady_clock::now() < until) {
      std::string buf(1 << 20, '\0');
      buf.resize(std::min(buf.size() - 1, mova_test_call_log(buf.data(), buf.size())));
      if (buf.find(line + "\n") != std::string::npos) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  runner::Timings t_ = [] {
    auto t = timings();
    t.reply_timeout = 1s;  // long enough for a loaded machine, short for the silent cases
    return t;
  }();
  std::optional<webrtc_async::PeerConnectionContext> ctx_;
  std::optional<orvo::JoinResult> joined_;
  std::optional<CandidateSender> candidates_;
  std::vector<OwnerHandle> owners_;
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::size_t seen_ = 1;  // JOIN
};

}  // namespace orvo_client::testing
