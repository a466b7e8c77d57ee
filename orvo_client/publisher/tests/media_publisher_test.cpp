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
struct PublishJournal {
  // The condition variable is signalled after the lock is released, so a woken waiter can take the
  // lock at once.
  void add(std::string line) {
    {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    }
    changed.notify_all();
  }
  // Gives false if the line has not appeared within five seconds. Lines already present count, so
  // a line added before the wait still matches.
  bool wait_for(const std::string& line) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return std::ranges::count(lines, line) > 0; });
  }
  // Returns a copy taken under the lock, so the caller can read it while handlers keep adding
  // lines.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
};

// A minimal owner. Negotiation results go into the journal as "negotiation <id> ok" or as the
// error's display text, and ICE changes as "ice <state>". These are the lines the tests wait for.
struct PublishOwner final : PcEventOwner {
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

  std::unique_ptr<MediaPublisher<PublishOwner>> publisher;
  std::shared_ptr<PublishJournal> journal;
};

// A closed mailbox ends the loop. Tasks run one at a time, each to its end, as in a sender.
asio::awaitable<void> run_publish_owner(runner::TaskReceiver<PublishOwner> mailbox, std::unique_ptr<PublishOwner> owner) {
  for (;;) {
    auto task = co_await mailbox.recv();
    if (!task) break;
    co_await (*task)(*owner);
  }
  auto journal = owner->journal;
  // "owner ended" is written only after the owner, and so the publisher, has been destroyed.
  // end_owner waits for that line, so TearDown and next_case run after the release.
  owner.reset();  // the publisher and its connection go on the runtime
  journal->add("owner ended");
}

std::string state_name(const SignalPublisher& p) {
  // The names follow the order of the state variant's alternatives; index() selects one.
  constexpr const char* names[] = {"Idle", "Active", "UnpublishPending"};
  return names[p.state().index()];
}

std::vector<std::string> pc_calls(std::uint64_t pc_id) {
  // The log is read into a 64 KiB buffer. The length returned is clamped to one below the size, so
  // a longer log is cut off.
  std::string log(1 << 16, '\0');
  log.resize(std::min(mova_test_pc_call_log(static_cast<std::uint32_t>(pc_id), log.data(), log.size()),
                      log.size() - 1));
  std::vector<std::string> out;
  // Splits on newlines and skips empty pieces; for example, "a\n\nb" gives {"a", "b"}.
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
  // Keeps each line up to its first space; a line with no space is kept whole.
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
    // One connection context serves the whole test and is reset in TearDown, after the owner.
    ctx_.emplace(webrtc_async::PeerConnectionContext::create(0, 0, "").value());
  }
  void TearDown() override {
    // The owner ends first, so its connections are released before the candidate sender and the
    // context go and before the library is checked for leftovers.
    end_owner();
    candidates_.reset();
    ctx_.reset();
    webrtc_async::testing::expect_released_and_reset();
    PublisherTest::TearDown();
  }

  // A joined client (timings `t`) and an owner whose publisher is of `kind`.
  void start(MediaPublisherKind kind, runner::Timings t = timings()) {
    joined_.emplace(join_as("Ann", t));
    candidates_.emplace(rt_.executor(), joined_->client, "cand-id");
    auto [tx, rx] = runner::mailbox<PublishOwner>();
    auto owner = std::make_unique<PublishOwner>();
    owner->journal = journal_;
    // The publisher gets only the downgraded sender. owner_ holds the sender whose reset in
    // end_owner ends the loop.
    owner->publisher = std::make_unique<MediaPublisher<PublishOwner>>(kind, *ctx_, candidates_->clone(),
                                                               tx.downgrade(), joined_->client);
    owner_.emplace(std::move(tx));
    runner::spawn(rt_.executor(), run_publish_owner(std::move(rx), std::move(owner)));
  }
  // Another owner, client and server for the next case of a table.
  void next_case() {
    // Leaves no connection behind and clears the call log, the server and the journal, so each
    // case of a table starts as the first did.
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
    // Does nothing without an owner, so TearDown can call it after next_case has already ended
    // one.
    if (!owner_) return;
    owner_.reset();
    EXPECT_TRUE(journal_->wait_for("owner ended"));
  }

  // Runs `f` (MediaPublisherBase& -> awaitable) on the owner's task.
  template <class F>
  auto on_owner(F f) {
    // Blocks the test thread until the task has run. A void result gives nothing back; any other
    // result is unwrapped after the check.
    auto result = rt_.run([&] {
      return owner_->request([f = std::move(f)](PublishOwner& o) { return f(*o.publisher); });
    });
    EXPECT_TRUE(result) << "the owner's task is gone";
    if constexpr (!std::is_void_v<typename decltype(result)::value_type>) return std::move(*result);
  }
  // The same without waiting for the result.
  template <class F>
  auto spawn_on_owner(F f) {
    // The returned handle's get() later gives the request's outcome, so a test can act on the
    // server while the publish is still waiting.
    return rt_.spawn([this, f = std::move(f)] {
      return owner_->request([f](PublishOwner& o) { return f(*o.publisher); });
    });
  }
  ClientResult<bool> publish_if_needed() {
    return on_owner([](MediaPublisherBase& p) { return p.publish_if_needed(); });
  }
  // A look at the publisher between its operations.
  template <class F>
  auto inspect(F f) {
    using R = decltype(f(std::declval<MediaPublisherBase&>()));
    // Wraps a synchronous look in a coroutine, so it runs on the owner's task between two
    // operations.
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
    // Polls every 2 ms for at most five seconds and returns whatever has arrived, possibly fewer
    // than `n` frames.
    auto until = std::chrono::steady_clock::now() + 5s;
    while (frames(kind).size() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(2ms);
    return frames(kind);
  }
  // Waits until the library holds `n` connections and their listeners:
  // released connections go on their runner threads, a little later.
  static bool only_live_connections(std::uint64_t n) {
    auto live = [] { return std::pair{mova_test_live(MOVA_TEST_PC), mova_test_live(MOVA_TEST_LISTENER)}; };
    // Polls up to 1000 times at 2 ms, about two seconds. Connections and listeners must both equal
    // `n`.
    for (int i = 0; i < 1000 && live() != std::pair<std::uint64_t, std::uint64_t>{n, n}; ++i)
      std::this_thread::sleep_for(2ms);
    return live() == std::pair<std::uint64_t, std::uint64_t>{n, n};
  }

  std::optional<webrtc_async::PeerConnectionContext> ctx_;
  std::optional<orvo::JoinResult> joined_;
  std::optional<CandidateSender> candidates_;
  std::optional<runner::TaskSender<PublishOwner>> owner_;
  std::shared_ptr<PublishJournal> journal_ = std::make_shared<PublishJournal>();
};

// The label is JSON inside a JSON string, so its quotes stay escaped in the expected PUBLISH
// frames.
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
    // Only the "microphone unmuted" case sets a wish, and only there is open_microphone expected
    // among the calls.
    if (c.audio_wish) {
      on_owner([w = c.audio_wish](MediaPublisherBase& p) {
        return p.signal_publisher.update_media_state(w, std::nullopt);
      });
    }
    auto created = publish_if_needed();
    ASSERT_TRUE(created) << created.error().display();
    // true means the call created a new connection; the second call below gives false.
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
    // A simulcast session's offer has no "svc" member at all.
    EXPECT_EQ(offer[0].find("\"svc\""), std::string::npos);

    auto calls = pc_calls(*pc);
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], "create_peer_connection pc=" + std::to_string(*pc) + " " + c.create_args);
    std::vector<std::string> expected{"create_peer_connection"};
    if (c.opens_microphone) expected.push_back("open_microphone");
    for (auto name : {"create_offer", "set_local_description", "set_remote_description"})
      expected.push_back(name);
    auto names = call_names(*pc);
    // Cut to the expected length, so calls made later, such as ICE checks, are ignored. A shorter
    // list still fails the comparison.
    names.resize(std::min(names.size(), expected.size()));
    EXPECT_EQ(names, expected);
    EXPECT_EQ(count_calls(*pc, "IsSVC"), 0u) << "a simulcast session never asks";
    // The last two expected calls are the descriptions. For example, with "microphone unmuted"
    // expected has 6 names, so index 4 is the local description and index 5 the remote one.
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

    // Candidates may still trickle out; the second call itself sends nothing.
    const auto requests = [&] {
      std::size_t n = 0;
      for (const auto& f : frames()) n += json_member(f, "event") != "ICE_CANDIDATE";
      return n;
    };
    auto sent = requests();
    auto again = publish_if_needed();
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    // The second call on an active publication only reads the ICE state once, and sends no request
    // and no restart.
    EXPECT_EQ(count_calls(*pc, "ice_connection_state"), 1u);
    EXPECT_EQ(requests(), sent);
    EXPECT_EQ(frames("RESTART_ICE").size(), 0u);
    EXPECT_EQ(pc_id(), pc);

    next_case();
  }
}

TEST_F(MediaPublisherTest, ADisabledPublisherDoesNothing) {
  start(MediaPublisherKind::Camera);
  // A fresh publisher gives false from publish and sends nothing; no connection is created.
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
    // Silence for the first PUBLISH_OFFER leaves the publish waiting, so the test can build its
    // own answer and send it.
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
      // The model's SDP is JSON-escaped, and the added quotes are stripped so it fits inside the
      // frame built below.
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
    // The outer result is the request's; the inner one is publish_if_needed's own.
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
      // A description that fails after the offer sends UNPUBLISH and leaves the publisher Idle
      // without a connection.
      EXPECT_EQ(kinds(), (std::vector<std::string>{"PUBLISH", "PUBLISH_OFFER", "UNPUBLISH"}));
      EXPECT_EQ(signal_state(), "Idle");
      EXPECT_EQ(pc_id(), std::nullopt);
    }
    all = webrtc_async::testing::calls();
    // The local description is set after the answer, on success and on failure alike.
    EXPECT_NE(all.find("set_local_description"), std::string::npos);
    next_case();
  }
}

TEST_F(MediaPublisherTest, AnSvcSessionSendsTheScalableEntryOfTheConnection) {
  start(MediaPublisherKind::Camera);
  // Raising the session flag makes publish take the SVC path instead of simulcast.
  joined_->client.session()->session_flag = true;  // nothing in production sets it
  auto created = publish_if_needed();
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_TRUE(*created);
  auto pc = *pc_id();
  EXPECT_EQ(pc_calls(pc).at(0), "create_peer_connection pc=" + std::to_string(pc) + " 0 3 1 0 'u1' 'cand-id'");
  auto names = call_names(pc);
  // The first seven calls, from the library's SVC queries through to both descriptions.
  names.resize(7);
  EXPECT_EQ(names, (std::vector<std::string>{"create_peer_connection", "create_offer", "IsSVC",
                                             "VideoMindex", "VideoSVCMode", "set_local_description",
                                             "set_remote_description"}));
  EXPECT_NE(frames("PUBLISH").at(0).find(R"("options":{"svc":{"enable":true}},)"), std::string::npos);
  auto offer = frames("PUBLISH_OFFER").at(0);
  EXPECT_NE(offer.find(R"(,"svc":[{"mindex":0,"mid":"0","svc":"L3T3"}],)"), std::string::npos) << offer;
}

TEST_F(MediaPublisherTest, AnSvcSessionWhoseConnectionCannotSendItEndsRefusedAndUnpublished) {
  struct Case {
    const char* what;
    void (*script)();
    OrvoClientError::Kind kind;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the connection sends no SVC", [] { mova_test_script("IsSVC", 0, 1); },
       OrvoClientError::Kind::OrvoError, orvo::OrvoError::unknown_protocol().display()},
      {"a negative video m-line index", [] { mova_test_script_out(0, "VideoMindex", -1, 1); },
       OrvoClientError::Kind::WebrtcAsyncError,
       webrtc_async::WebrtcAsyncError(webrtc::WebrtcError::InvalidParam).display()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(MediaPublisherKind::Screen);
    joined_->client.session()->session_flag = true;
    // Scripts the library, before the publish starts, so its SVC query fails.
    c.script();
    auto created = publish_if_needed();
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind(), c.kind);
    EXPECT_EQ(created.error().display(), c.error);
    // The SVC check comes before the offer is sent, so only PUBLISH and UNPUBLISH reach the
    // server.
    EXPECT_EQ(kinds(), (std::vector<std::string>{"PUBLISH", "UNPUBLISH"})) << "no PUBLISH_OFFER";
    EXPECT_EQ(signal_state(), "Idle");
    EXPECT_EQ(pc_id(), std::nullopt);
    EXPECT_EQ(webrtc_async::testing::calls().find("set_local_description"), std::string::npos);
    next_case();
  }
}

TEST_F(MediaPublisherTest, EachFailedStepOfANewPublicationEndsAsTheFlowSays) {
  struct Case {
    const char* what;
    MediaPublisherKind kind;
    const char* function;  // the library import that fails, or none
    std::int64_t value;    // what it returns
    std::vector<std::pair<std::string, Reply>> replies;
    OrvoClientError::Kind error;
    std::vector<std::string> sent;
    std::string state_after;
  };
  using K = OrvoClientError::Kind;
  const std::vector<std::string> unpublished{"PUBLISH", "UNPUBLISH"};
  const std::vector<std::string> offered_then_unpublished{"PUBLISH", "PUBLISH_OFFER", "UNPUBLISH"};
  const std::vector<Case> cases = {
      {"PUBLISH refused", MediaPublisherKind::Camera, nullptr, 0,
       {{"PUBLISH", {Answer::Error, 4007}}}, K::OrvoError, {"PUBLISH"}, "Idle"},
      {"no connection", MediaPublisherKind::Camera, "create_peer_connection", 0, {},
       K::WebrtcAsyncError, unpublished, "Idle"},
      {"the microphone does not open", MediaPublisherKind::Microphone, "open_microphone", 6, {},
       K::WebrtcAsyncError, unpublished, "Idle"},
      {"no offer", MediaPublisherKind::Screen, "create_offer", 0, {}, K::WebrtcAsyncError,
       unpublished, "Idle"},
      {"PUBLISH_OFFER refused: nothing left to unpublish", MediaPublisherKind::Camera, nullptr, 0,
       {{"PUBLISH_OFFER", {Answer::Error, 4000}}}, K::OrvoError, {"PUBLISH", "PUBLISH_OFFER"}, "Idle"},
      {"the local description refused", MediaPublisherKind::Camera, "set_local_description", 4, {},
       K::WebrtcAsyncError, offered_then_unpublished, "Idle"},
      {"the remote description refused", MediaPublisherKind::Camera, "set_remote_description", 3, {},
       K::WebrtcAsyncError, offered_then_unpublished, "Idle"},
      {"the remote description refused, then UNPUBLISH lost", MediaPublisherKind::Camera,
       "set_remote_description", 3, {{"UNPUBLISH", {Answer::Disconnected}}}, K::WebrtcAsyncError,
       offered_then_unpublished, "UnpublishPending"},
      {"the remote description refused, then UNPUBLISH refused", MediaPublisherKind::Camera,
       "set_remote_description", 3, {{"UNPUBLISH", {Answer::Error, 4005}}}, K::WebrtcAsyncError,
       offered_then_unpublished, "Idle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.kind);
    // The microphone is made unmuted so that open_microphone is called and can fail.
    if (c.kind == MediaPublisherKind::Microphone) {
      on_owner([](MediaPublisherBase& p) { return p.signal_publisher.update_media_state(false, std::nullopt); });
    }
    // Makes the named library import return `value` instead of running normally.
    if (c.function) mova_test_script(c.function, c.value, 1);
    for (const auto& [kind, reply] : c.replies) server_->set_reply(kind, reply, 1);
    auto created = publish_if_needed();
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind(), c.error) << created.error().display();
    EXPECT_EQ(kinds(), c.sent);
    EXPECT_EQ(signal_state(), c.state_after);
    EXPECT_EQ(pc_id(), std::nullopt);
    // Whatever step failed, the connection created for it is released.
    EXPECT_TRUE(only_live_connections(0)) << "the new connection is released";
    next_case();
  }
}

TEST_F(MediaPublisherTest, APublicationWithoutItsConnectionIsUnpublishedBeforeANewOne) {
  struct Case {
    const char* what;
    Reply unpublished;
    bool publishes;
    std::string warning;
  };
  const std::string dropped = "WARN orvo::publisher drop old publisher, non-network error: ";
  const std::vector<Case> cases = {
      {"UNPUBLISHED", {}, true, ""},
      {"ERROR", {Answer::Error, 4005}, true, dropped},
      {"silence", {Answer::Silence}, true, dropped + "Request timeout"},
      {"DISCONNECTED", {Answer::Disconnected}, false, ""},
  };
  auto t = timings();
  // A short reply timeout, so the "silence" case times out quickly and ends in the "Request
  // timeout" warning.
  t.reply_timeout = 300ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(MediaPublisherKind::Camera, t);
    ASSERT_TRUE(publish_if_needed());
    auto old_id = session_id();
    // Drops the connection record while the signalling publication stays Active.
    inspect([](MediaPublisherBase& p) {
      p.peer_connection.reset();
      return 0;
    });
    (void)logs();  // only what follows counts
    logs_.clear();
    server_->set_reply("UNPUBLISH", c.unpublished, 1);
    auto again = publish_if_needed();
    auto sent = kinds();
    // Candidates are removed because they may trickle out at any time.
    sent.erase(std::remove(sent.begin(), sent.end(), "ICE_CANDIDATE"), sent.end());
    auto warnings = publisher_logs();
    if (c.publishes) {
      ASSERT_TRUE(again) << again.error().display();
      EXPECT_TRUE(*again);
      EXPECT_EQ(sent, (std::vector<std::string>{"PUBLISH", "PUBLISH_OFFER", "UNPUBLISH", "PUBLISH",
                                                "PUBLISH_OFFER"}));
      EXPECT_NE(session_id(), old_id);
      EXPECT_EQ(signal_state(), "Active");
      if (c.warning.empty()) {
        EXPECT_TRUE(warnings.empty());
      } else {
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with(c.warning)) << warnings[0];
      }
    } else {
      // A lost UNPUBLISH gives a NetworkError and keeps the old publication as UnpublishPending,
      // with its session id unchanged.
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().orvo_error()->kind(), orvo::OrvoError::Kind::NetworkError);
      EXPECT_EQ(sent, (std::vector<std::string>{"PUBLISH", "PUBLISH_OFFER", "UNPUBLISH"}));
      EXPECT_EQ(signal_state(), "UnpublishPending");
      EXPECT_EQ(session_id(), old_id);
      EXPECT_TRUE(warnings.empty());
      // The recovered client carries the pending UNPUBLISH.
      auto recovered = joined_->client.clone();
      auto stream = rt_.run([&] { return recovered.recover(); });
      ASSERT_TRUE(stream) << stream.error().display();
      // Setting the recovered client sends the pending UNPUBLISH with the old session id on the
      // new connection, and the publisher becomes Idle.
      on_owner([recovered](MediaPublisherBase& p) { return p.signal_publisher.set_client(recovered); });
      EXPECT_EQ(signal_state(), "Idle");
      auto on_new = server_->frames_of(1);
      ASSERT_FALSE(on_new.empty());
      EXPECT_EQ(json_member(on_new.back(), "event"), "UNPUBLISH");
      EXPECT_EQ(json_member(on_new.back(), "sessionId"), old_id);
    }
    // Unpublishing leaves the publisher enabled in every case.
    EXPECT_TRUE(inspect([](MediaPublisherBase& p) { return p.enabled; })) << "unpublish keeps it";
    next_case();
  }
}

TEST_F(MediaPublisherTest, AnIdlePublisherPublishesAnewAndReplacesItsOldConnectionOnlyWhenStored) {
  start(MediaPublisherKind::Camera);
  ASSERT_TRUE(publish_if_needed());
  auto old_pc = *pc_id();
  // Unpublishing leaves the connection record as it was.
  ASSERT_TRUE(on_owner([](MediaPublisherBase& p) { return p.signal_publisher.unpublish(); }));
  EXPECT_EQ(pc_id(), old_pc) << "the record stays until a new one is stored";
  // The remote description fails once, so the next publish fails and the one after it succeeds.
  mova_test_script("set_remote_description", 3, 1);
  EXPECT_FALSE(publish_if_needed());
  EXPECT_EQ(pc_id(), old_pc) << "a failed set-up leaves the record as it was";
  auto created = publish_if_needed();
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_TRUE(*created);
  EXPECT_NE(pc_id(), old_pc);
  // The old connection's ICE state is never read, because an Idle publisher goes straight to a new
  // publication.
  EXPECT_EQ(count_calls(old_pc, "ice_connection_state"), 0u) << "an Idle publisher checks no ICE";
  EXPECT_TRUE(only_live_connections(1));
}

TEST_F(MediaPublisherTest, IceRestartsLocallyAndRenegotiatesOnlyForACurrentEvent) {
  start(MediaPublisherKind::Camera);
  ASSERT_TRUE(publish_if_needed());
  const auto pc = *pc_id();
  const auto id = static_cast<std::uint32_t>(pc);
  const auto sid = session_id();
  ASSERT_TRUE(journal_->wait_for("ice connected"));
  ASSERT_TRUE(journal_->wait_for("negotiation 1 ok"));
  EXPECT_EQ(renegotiate(), false) << "the event raised at creation is stale";
  // From here the test alone moves ICE: an exchange that completes would
  // otherwise take it to connected on the library's thread, racing the
  // failures driven below.
  mova_test_hold_ice(id, 1);
  auto restart_frames = [&] { return frames("RESTART_ICE"); };

  // Failed ICE: a local restart only. The library then raises event 2,
  // which it no longer holds current when asked.
  mova_test_script("negotiation_needed", 0, 1);
  mova_test_drive_ice(id, 4);
  ASSERT_TRUE(journal_->wait_for("ice failed"));
  // After failed ICE the publish restarts ICE locally and gives false: no new connection, and no
  // RESTART_ICE frame.
  auto restarted = publish_if_needed();
  ASSERT_TRUE(restarted) << restarted.error().display();
  EXPECT_FALSE(*restarted);
  EXPECT_EQ(count_calls(pc, "restart_ice"), 1u);
  ASSERT_TRUE(journal_->wait_for("negotiation 2 ok"));
  EXPECT_EQ(renegotiate(), false);
  EXPECT_TRUE(restart_frames().empty());

  // A current event: one RESTART_ICE with a new offer, both descriptions set.
  mova_test_drive_ice(id, 4);
  ASSERT_TRUE(publish_if_needed());
  ASSERT_TRUE(journal_->wait_for("negotiation 3 ok"));
  ASSERT_EQ(restart_frames().size(), 1u);
  EXPECT_EQ(json_member(restart_frames()[0], "sessionId"), sid);
  EXPECT_EQ(json_member(restart_frames()[0], "sessionDescription.type"), "offer");
  auto names = call_names(pc);
  // Looks only at calls from the first negotiation-needed query onward.
  auto from = std::ranges::find(names, "negotiation_needed") - names.begin();
  names.erase(names.begin(), names.begin() + from);
  EXPECT_EQ(std::ranges::count(names, "create_offer"), 1u);
  auto tail = std::vector<std::string>(names.end() - 3, names.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"create_offer", "set_local_description",
                                            "set_remote_description"}));
  EXPECT_EQ(renegotiate(), false);

  // A refused renegotiation keeps the flag and the publication; the next
  // publish renegotiates again, whatever the ICE state.
  server_->set_reply("RESTART_ICE", {Answer::Error, 4000, "busy"}, 1);
  mova_test_drive_ice(id, 4);
  ASSERT_TRUE(publish_if_needed());
  ASSERT_TRUE(journal_->wait_for("negotiation 4 " +
                                 orvo::OrvoError::from_error_reply(4000, "busy").display()));
  EXPECT_EQ(renegotiate(), true);
  EXPECT_EQ(signal_state(), "Active");
  mova_test_drive_ice(id, 1);
  // With renegotiate set, the publish renegotiates whatever the ICE state, clears the flag and
  // keeps the same connection.
  auto renegotiated = publish_if_needed();
  ASSERT_TRUE(renegotiated) << renegotiated.error().display();
  EXPECT_FALSE(*renegotiated);
  // Three frames: the one for event 3, the refused one for event 4, and this renegotiation.
  EXPECT_EQ(restart_frames().size(), 3u);
  EXPECT_EQ(renegotiate(), false);
  EXPECT_EQ(pc_id(), pc);
}

}  // namespace
}  // namespace orvo_client
