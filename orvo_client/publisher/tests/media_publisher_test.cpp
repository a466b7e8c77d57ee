// The publish flow end to end: a small owner actor holding a MediaPublisher,
// the real signalling client against the local wss server, and real
// connections of the media-library model. What reaches the server, which
// library calls are made in which order, and what each outcome leaves.
#include <gtest/gtest.h>

#include <condition_variable>

#include "orvo/json/writer.h"
#include "orvo/publisher/tests/publisher_fixture.h"
#include "orvo_client/publisher/media_publisher.h"
#include "platform/mova_rtc/mova_rtc_test_control.h"
#include "runner/spawn.h"
#include "webrtc_async/tests/model.h"

namespace orvo_client {
namespace {

using orvo::publisher::MuteFlag;
using orvo::publisher::SignalPublisher;
using pelora::tests::Answer;
using pelora::tests::json_member;
using pelora::tests::Reply;
using webrtc::IceConnectionState;
using namespace std::chrono_literals;

// What the owner's handlers saw, shared with the test thread.
struct Journal {
  void add(std::string line) {
    {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    }
    changed.notify_all();
  }
  bool wait_for(const std::string& line) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return std::ranges::count(lines, line) > 0; });
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
};

struct Owner final : PcEventOwner {
  std::optional<std::uint64_t> pc_id() const override { return publisher->pc_id(); }
  asio::awaitable<void> on_negotiation_needed_event(std::uint32_t event_id) override {
    auto done = co_await publisher->on_negotiation_needed_event(event_id);
    journal->add("negotiation " + std::to_string(event_id) + " " +
                 (done ? std::string("ok") : done.error().display()));
    co_return;
  }
  asio::awaitable<void> on_ice_connection_change(IceConnectionState state) override {
    journal->add("ice " + std::string(webrtc::display(state)));
    co_return;
  }
  asio::awaitable<void> on_media_source_ended() override { co_return; }

  std::unique_ptr<MediaPublisher<Owner>> publisher;
  std::shared_ptr<Journal> journal;
};

asio::awaitable<void> run_owner(runner::TaskReceiver<Owner> mailbox, std::unique_ptr<Owner> owner) {
  for (;;) {
    auto task = co_await mailbox.recv();
    if (!task) break;
    co_await (*task)(*owner);
  }
  auto journal = owner->journal;
  owner.reset();  // the publisher and its connection go on the runtime
  journal->add("owner ended");
}

std::string state_name(const SignalPublisher& p) {
  constexpr const char* names[] = {"Idle", "Active", "UnpublishPending"};
  return names[p.state().index()];
}

std::vector<std::string> pc_calls(std::uint64_t pc_id) {
  std::string log(1 << 16, '\0');
  log.resize(std::min(mova_test_pc_call_log(static_cast<std::uint32_t>(pc_id), log.data(), log.size()),
                      log.size() - 1));
  std::vector<std::string> out;
  for (std::size_t at = 0; at < log.size();) {
    auto end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    if (end > at) out.push_back(log.substr(at, end - at));
    at = end + 1;
  }
  return out;
}
// The names of the calls, without pc and arguments.
std::vector<std::string> call_names(std::uint64_t pc_id) {
  std::vector<std::string> out;
  for (auto& line : pc_calls(pc_id)) out.push_back(line.substr(0, line.find(' ')));
  return out;
}
std::size_t count_calls(std::uint64_t pc_id, const std::string& name) {
  return std::ranges::count(call_names(pc_id), name);
}

class MediaPublisherTest : public orvo::testing::PublisherTest {
 protected:
  void SetUp() override {
    PublisherTest::SetUp();
    ctx_.emplace(webrtc_async::PeerConnectionContext::create(0, 0, "").value());
  }
  void TearDown() override {
    end_owner();
    candidates_.reset();
    ctx_.reset();
    EXPECT_TRUE(webrtc_async::testing::all_released());
    EXPECT_EQ(webrtc_async::testing::faults(), "");
    mova_test_reset();
    PublisherTest::TearDown();
  }

  // A joined client (timings `t`) and an owner whose publisher is of `kind`.
  void start(MediaPublisherKind kind, runner::Timings t = timings()) {
    joined_.emplace(join_as("Ann", t));
    candidates_.emplace(rt_.executor(), joined_->client, "cand-id");
    auto [tx, rx] = runner::mailbox<Owner>();
    auto owner = std::make_unique<Owner>();
    owner->journal = journal_;
    owner->publisher = std::make_unique<MediaPublisher<Owner>>(kind, *ctx_, candidates_->clone(),
                                                               tx.downgrade(), joined_->client);
    owner_.emplace(std::move(tx));
    runner::spawn(rt_.executor(), run_owner(std::move(rx), std::move(owner)));
  }
  // Another owner, client and server for the next case of a table.
  void next_case() {
    end_owner();
    joined_.reset();
    candidates_.reset();
    EXPECT_TRUE(only_live_connections(0));
    mova_test_clear_call_log();
    server_ = std::make_unique<pelora::tests::SignalServer>(ca_.issue({}));
    std::lock_guard lock(journal_->mutex);
    journal_->lines.clear();
  }
  void end_owner() {
    if (!owner_) return;
    owner_.reset();
    EXPECT_TRUE(journal_->wait_for("owner ended"));
  }

  // Runs `f` (MediaPublisherBase& -> awaitable) on the owner's task.
  template <class F>
  auto on_owner(F f) {
    auto result = rt_.run([&] {
      return owner_->request([f = std::move(f)](Owner& o) { return f(*o.publisher); });
    });
    EXPECT_TRUE(result) << "the owner's task is gone";
    if constexpr (!std::is_void_v<typename decltype(result)::value_type>) return std::move(*result);
  }
  // The same without waiting for the result.
  template <class F>
  auto spawn_on_owner(F f) {
    return rt_.spawn([this, f = std::move(f)] {
      return owner_->request([f](Owner& o) { return f(*o.publisher); });
    });
  }
  ClientResult<bool> publish_if_needed() {
    return on_owner([](MediaPublisherBase& p) { return p.publish_if_needed(); });
  }
  // A look at the publisher between its operations.
  template <class F>
  auto inspect(F f) {
    using R = decltype(f(std::declval<MediaPublisherBase&>()));
    return on_owner([f](MediaPublisherBase& p) -> asio::awaitable<R> { co_return f(p); });
  }
  std::string signal_state() {
    return inspect([](MediaPublisherBase& p) { return state_name(p.signal_publisher); });
  }
  std::string session_id() {
    return inspect([](MediaPublisherBase& p) {
      auto* pub = p.signal_publisher.publication();
      return pub ? pub->session_id : std::string();
    });
  }
  std::optional<std::uint64_t> pc_id() {
    return inspect([](MediaPublisherBase& p) { return p.pc_id(); });
  }
  std::optional<bool> renegotiate() {
    return inspect([](MediaPublisherBase& p) -> std::optional<bool> {
      if (!p.peer_connection) return std::nullopt;
      return p.peer_connection->renegotiate;
    });
  }
  // Waits until `n` frames of `kind` have come.
  std::vector<std::string> wait_frames_of(const std::string& kind, std::size_t n) {
    auto until = std::chrono::steady_clock::now() + 5s;
    while (frames(kind).size() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(2ms);
    return frames(kind);
  }
  // Waits until the library holds `n` connections and their listeners:
  // released connections go on their runner threads, a little later.
  static bool only_live_connections(std::uint64_t n) {
    auto live = [] { return std::pair{mova_test_live(MOVA_TEST_PC), mova_test_live(MOVA_TEST_LISTENER)}; };
    for (int i = 0; i < 1000 && live() != std::pair<std::uint64_t, std::uint64_t>{n, n}; ++i)
      std::this_thread::sleep_for(2ms);
    return live() == std::pair<std::uint64_t, std::uint64_t>{n, n};
  }

  std::optional<webrtc_async::PeerConnectionContext> ctx_;
  std::optional<orvo::JoinResult> joined_;
  std::optional<CandidateSender> candidates_;
  std::optional<runner::TaskSender<Owner>> owner_;
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
};

const std::string kLabel = R"(\"name\":\"Ann\",\"clientId\":\"u1\",\"deviceType\":\"windows\")";

TEST_F(MediaPublisherTest, EachKindPublishesThroughTheWholeFlowAndASecondCallOnlyReadsIceState) {
  struct Case {
    const char* what;
    MediaPublisherKind kind;
    MuteFlag audio_wish;  // given before publishing; none keeps the one made
    std::string publish_body;
    std::string create_args;  // arguments 2 to 7 of the new connection
    bool opens_microphone;
  };
  const std::vector<Case> cases = {
      {"camera", MediaPublisherKind::Camera, std::nullopt,
       R"("publisherType":"normal","media":{"video":{"mute":true}},)"
       R"("options":{"simulcast":{"enable":true,"reverseProfile":true}},"label":"{)" + kLabel +
           R"(,\"numSubstream\":3}")",
       "0 3 0 0 'u1' 'cand-id'", false},
      {"microphone unmuted", MediaPublisherKind::Microphone, false,
       R"("publisherType":"audio","media":{"audio":{"mute":false}},)"
       R"("options":{"simulcast":{"enable":false,"reverseProfile":true}},"label":"{)" + kLabel + R"(}")",
       "1 0 0 0 'u1' 'cand-id'", true},
      {"microphone muted", MediaPublisherKind::Microphone, std::nullopt,
       R"("publisherType":"audio","media":{"audio":{"mute":true}},)"
       R"("options":{"simulcast":{"enable":false,"reverseProfile":true}},"label":"{)" + kLabel + R"(}")",
       "1 0 0 0 'u1' 'cand-id'", false},
      {"screen", MediaPublisherKind::Screen, std::nullopt,
       R"("publisherType":"screen","media":{"video":{"mute":true},"audio":{"mute":true}},)"
       R"("options":{"simulcast":{"enable":false,"reverseProfile":true}},"label":"{)" + kLabel + R"(}")",
       "1 1 0 1 'u1' 'cand-id'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.kind);
    if (c.audio_wish) {
      on_owner([w = c.audio_wish](MediaPublisherBase& p) {
        return p.signal_publisher.update_media_state(w, std::nullopt);
      });
    }
    auto created = publish_if_needed();
    ASSERT_TRUE(created) << created.error().display();
    EXPECT_TRUE(*created);
    auto sid = session_id();
    auto pc = pc_id();
    ASSERT_TRUE(pc);
    EXPECT_EQ(signal_state(), "Active");
    EXPECT_EQ(renegotiate(), false);

    auto publish = frames("PUBLISH");
    ASSERT_EQ(publish.size(), 1u);
    EXPECT_EQ(publish[0], R"({"event":"PUBLISH",)" + c.publish_body +
                              R"(,"roomToken":"room-secret-4711","userId":"u1","txid":"1"})");
    auto offer = frames("PUBLISH_OFFER");
    ASSERT_EQ(offer.size(), 1u);
    EXPECT_EQ(json_member(offer[0], "sessionId"), sid);
    EXPECT_EQ(offer[0].find("\"svc\""), std::string::npos);

    auto calls = pc_calls(*pc);
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], "create_peer_connection pc=" + std::to_string(*pc) + " " + c.create_args);
    std::vector<std::string> expected{"create_peer_connection"};
    if (c.opens_microphone) expected.push_back("open_microphone");
    for (auto name : {"create_offer", "set_local_description", "set_remote_description"})
      expected.push_back(name);
    auto names = call_names(*pc);
    names.resize(std::min(names.size(), expected.size()));
    EXPECT_EQ(names, expected);
    EXPECT_EQ(count_calls(*pc, "IsSVC"), 0u) << "a simulcast session never asks";
    auto local = pc_calls(*pc)[expected.size() - 2];
    EXPECT_TRUE(local.starts_with("set_local_description pc=" + std::to_string(*pc) + " 0 ")) << local;
    auto remote = pc_calls(*pc)[expected.size() - 1];
    EXPECT_TRUE(remote.starts_with("set_remote_description pc=" + std::to_string(*pc) + " 2 ")) << remote;

    // ICE comes up, and the candidates go out under the publication's id.
    EXPECT_TRUE(journal_->wait_for("ice connected"));
    auto candidates = wait_frames_of("ICE_CANDIDATE", 1);
    ASSERT_FALSE(candidates.empty());
    for (const auto& f : candidates) EXPECT_EQ(json_member(f, "sessionId"), sid);
    // The event the library raised at creation is stale by now.
    EXPECT_TRUE(journal_->wait_for("negotiation 1 ok"));

    auto sent = frames().size();
    auto again = publish_if_needed();
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(count_calls(*pc, "ice_connection_state"), 1u);
    EXPECT_EQ(frames().size(), sent);
    EXPECT_EQ(frames("RESTART_ICE").size(), 0u);
    EXPECT_EQ(pc_id(), pc);

    next_case();
  }
}

TEST_F(MediaPublisherTest, ADisabledPublisherDoesNothing) {
  start(MediaPublisherKind::Camera);
  auto done = on_owner([](MediaPublisherBase& p) { return p.publish(); });
  ASSERT_TRUE(done);
  EXPECT_FALSE(*done);
  EXPECT_TRUE(frames().empty());
  EXPECT_EQ(mova_test_live(MOVA_TEST_PC), 0u);
  // Without a connection a negotiation-needed event is answered at once.
  EXPECT_TRUE(on_owner([](MediaPublisherBase& p) { return p.on_negotiation_needed_event(5); }));
}

TEST_F(MediaPublisherTest, TheLocalDescriptionIsSetOnlyOnceTheAnswerHasCome) {
  struct Case {
    const char* what;
    std::string answer_type;
    // The answer's SDP given the offer; "" answers with the model's own.
    std::string (*sdp)(const std::string& offer);
    std::string error;  // how the failure begins; "" for success
  };
  const std::vector<Case> cases = {
      {"a valid answer whose type is not looked at", "offer", nullptr, ""},
      {"an answer holding a NUL", "answer",
       [](const std::string&) { return std::string("v=0\\u0000\\r\\n"); },
       "StdIoError: Failed to convert sdp to CString: "},
      {"an answer that is not SDP", "answer", [](const std::string&) { return std::string("hello"); },
       webrtc_async::WebrtcAsyncError(webrtc::WebrtcError::InvalidRemoteDescription).display()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(MediaPublisherKind::Camera);
    server_->set_reply("PUBLISH_OFFER", {Answer::Silence}, 1);
    auto running = spawn_on_owner([](MediaPublisherBase& p) { return p.publish_if_needed(); });
    auto offers = wait_frames_of("PUBLISH_OFFER", 1);
    ASSERT_FALSE(offers.empty());
    const auto& offer_frame = offers.back();
    auto offer_sdp = *json_member(offer_frame, "sessionDescription.sdp");
    std::string sdp;
    if (c.sdp) {
      sdp = c.sdp(offer_sdp);
    } else {
      char* made = mova_test_make_remote_answer(offer_sdp.c_str());
      ASSERT_NE(made, nullptr);
      orvo::json::append_quoted(sdp, made);
      sdp = sdp.substr(1, sdp.size() - 2);
      mova_test_free_text(made);
    }
    // Nothing is set before the answer.
    auto all = webrtc_async::testing::calls();
    EXPECT_EQ(all.find("set_local_description"), std::string::npos);
    server_->send(R"({"event":"PUBLISH_ANSWER","sessionDescription":{"type":")" + c.answer_type +
                  R"(","sdp":")" + sdp + R"("},"txid":")" + *json_member(offer_frame, "txid") +
                  "\"}");
    auto result = running.get();
    ASSERT_TRUE(result);
    if (c.error.empty()) {
      ASSERT_TRUE(*result) << result->error().display();
      EXPECT_EQ(signal_state(), "Active");
      EXPECT_TRUE(pc_id());
    } else {
      ASSERT_FALSE(*result);
      EXPECT_EQ(result->error().kind(), OrvoClientError::Kind::WebrtcAsyncError);
      EXPECT_TRUE(result->error().display().starts_with(c.error)) << result->error().display();
      EXPECT_EQ(kinds(), (std::vector<std::string>{"PUBLISH", "PUBLISH_OFFER", "UNPUBLISH"}));
      EXPECT_EQ(signal_state(), "Idle");
      EXPECT_EQ(pc_id(), std::nullopt);
    }
    all = webrtc_async::testing::calls();
    EXPECT_NE(all.find("set_local_description"), std::string::npos);
    next_case();
  }
}

}  // namespace
}  // namespace orvo_client
