// The conference object and its bridge over the fake flat library: calls go
// to the fake, outcomes and events come back from the fake's own threads
// through the run loop, drained here on the test's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "orvo_sdk/orvo_sdk.h"
#include "orvo_sdk/orvo_sdk_conference.h"
#include "platform/mova_rtc/mova_rtc_test_control.h"
#include "tests/support/fake_flat/fake_flat.h"
#include "top/orvo_sdk/src/run_loop.h"
#include "top/orvo_sdk/tests/counting_event.h"
#include "top/orvo_sdk/tests/string_view.h"

namespace {

using velto::OrvoSDKConference;
using velto::OrvoSDKErrorCode;

// Turns the error code into its integer text, so expectations compare plain strings such as
// "joined 0".
std::string Code(OrvoSDKErrorCode code) { return std::to_string(static_cast<int>(code)); }

// Writes down every outcome and event, and checks each arrives on the
// thread that drains.
class Host : public OrvoSDKConference::Listener, public OrvoSDKConference::Callback {
 public:
  // Each outcome and event as text, in arrival order; TakeSeen empties it.
  std::vector<std::string> seen;
  // Taken when the fixture builds its Host, so this is the test's own thread, the one that drains.
  std::thread::id thread = std::this_thread::get_id();
  // Set by any Note that runs off the draining thread; TearDown expects it to stay false.
  bool wrong_thread = false;

  void Note(std::string text) {
    if (std::this_thread::get_id() != thread) wrong_thread = true;
    seen.push_back(std::move(text));
  }
  void OnJoined(OrvoSDKErrorCode code) override { Note("joined " + Code(code)); }
  void OnResult(OrvoOperation op, OrvoSDKErrorCode code) override {
    Note("result " + std::to_string(op) + " " + Code(code));
  }
  void OnTerminate(OrvoSDKErrorCode code) override { Note("terminate " + Code(code)); }
  void OnUserJoined(const char* id, const char* name) override {
    Note(std::string("user_joined ") + id + " " + name);
  }
  void OnUserLeft(const char* id) override { Note(std::string("user_left ") + id); }
  // Only the id, the state and the rectangle's width (or "norect") go into the text.
  void OnPeerScreenStateUpdated(const char* id, OrvoSdkRemoteDeviceState state, bool, unsigned,
                                std::optional<OrvoSdkRectangle>& rect) override {
    Note(std::string("screen ") + id + " " + std::to_string(state) +
         (rect ? " rect " + std::to_string(rect->width) : " norect"));
  }
  void OnPeerTalkingState(const char* id, bool talking) override {
    Note(std::string("talking ") + id + " " + std::to_string(talking));
  }
  // Only rtt, width and reason are recorded. A null reason from the core must already have become
  // "" here, as BorrowedDataIsCopiedSafely expects "camera_stats 7 640 ".
  void OnMyCameraStats(std::uint64_t rtt, double, double, std::uint64_t, double, unsigned w,
                       unsigned, unsigned, const char* reason) override {
    Note("camera_stats " + std::to_string(rtt) + " " + std::to_string(w) + " " + reason);
  }
};

// One participant record lent for a call.
struct User {
  std::string id;
  bool has_audio = false;
  // The record borrows id's bytes, so the User must outlive every use of the record. The name is
  // always "n".
  OrvoUserSummarizer C() const {
    OrvoUserSummarizer u{};
    u.id = {id.data(), static_cast<uint32_t>(id.size())};
    u.name = {"n", 1};
    u.has_audio = has_audio;
    return u;
  }
};

using orvo_sdk::testing::View;

class ConferenceTest : public ::testing::Test {
 public:
  // Starts each test with an empty fake and a shut-down run loop, then initializes the SDK with
  // the counting event as its wake-up sink.
  void SetUp() override {
    fake_flat::Reset();
    orvo_sdk::RunLoop::Instance().Shutdown();
    ASSERT_EQ(velto::OrvoSDKInitialize(velto::OrvoSDKEnvironment::Alpha,
                                       velto::OrvoSDKLogLevel::Off, event_.get()),
              OrvoSDKErrorCode::Success);
  }
  // The conference is dropped first, so any handle it holds goes back before BadReleases is
  // checked.
  void TearDown() override {
    conference_ = nullptr;
    orvo_sdk::RunLoop::Instance().Shutdown();
    EXPECT_EQ(fake_flat::BadReleases(), 0);
    fake_flat::Reset();
    EXPECT_FALSE(host_.wrong_thread);
  }

  // Outcomes and events reach the host only here, on the test's thread, never during the calls
  // that cause them.
  void Drain() {
    while (velto::OrvoSDKNeedRun()) velto::OrvoSDKRun();
  }
  // One Host serves as both listener and callback, so every kind of message lands in seen.
  void Make() { conference_ = OrvoSDKConference::Make(&host_, &host_); }
  // The two secret texts are what JoinHandsOverItsTextsAndLogsNoToken searches the log for.
  OrvoSDKErrorCode Join() { return conference_->Join("name", "me", "user-secret", "room-secret"); }
  // Joins with the given participants, completes the join successfully and drains. It expects
  // exactly "joined 0", then returns the handle so tests can count its releases.
  OrvoConference* Joined(const std::vector<User>& users = {}) {
    Make();
    EXPECT_EQ(Join(), OrvoSDKErrorCode::Success);
    OrvoConference* handle = fake_flat::NewHandle();
    std::vector<OrvoUserSummarizer> c;
    for (const User& u : users) c.push_back(u.C());
    fake_flat::CompleteJoin(handle, c.data(), static_cast<uint32_t>(c.size()), ErrorCodeRs_Ok);
    Drain();
    EXPECT_EQ(TakeSeen(), std::vector<std::string>{"joined 0"});
    return handle;
  }
  // Walks the iterator until Next gives null, then checks that the walk reports its end.
  std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    auto it = conference_->Users();
    while (const velto::UserInfo* u = it.Next()) ids.push_back(u->Id());
    EXPECT_TRUE(it.IsEnd());
    return ids;
  }
  std::vector<std::string> TakeSeen() { return std::exchange(host_.seen, {}); }

  // Shared by SDK initialization and by SetEvent in AnUndeliveredJoinGivesItsHandleBack.
  velto::ref_ptr<orvo_sdk::testing::CountingEvent> event_{new orvo_sdk::testing::CountingEvent};
  Host host_;
  velto::ref_ptr<OrvoSDKConference> conference_;
};

// The order matters: the matrix uses >= to say "at least joined" and "at least quitting".
enum class State { Idle, Joining, Joined, Quitting, Left };

// The result of each operation in each state; Quit's is what OnResult(Leave)
// reports, "" when it waits for the core.
TEST_F(ConferenceTest, JoinQuitMatrix) {
  struct Case {
    State state;
    OrvoSDKErrorCode join;
    std::string quit;
    OrvoSDKErrorCode open_mic;
  };
  // Per state, the expected Join result, the text Quit produces after draining, and the
  // OpenMyMicrophone result.
  const Case cases[] = {
      {State::Idle, OrvoSDKErrorCode::Success, "result 8 8", OrvoSDKErrorCode::ConferenceNotJoined},
      {State::Joining, OrvoSDKErrorCode::OperationInProgress, "result 8 8",
       OrvoSDKErrorCode::ConferenceNotJoined},
      {State::Joined, OrvoSDKErrorCode::ConferenceAlreadyJoined, "", OrvoSDKErrorCode::Success},
      {State::Quitting, OrvoSDKErrorCode::InvalidState, "result 8 2", OrvoSDKErrorCode::Success},
      {State::Left, OrvoSDKErrorCode::InvalidState, "result 8 5",
       OrvoSDKErrorCode::ConferenceNotJoined},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    // Each of the three operations (0 Join, 1 Quit, 2 OpenMyMicrophone) runs on a fresh conference
    // brought to the state from scratch.
    for (int op = 0; op < 3; ++op) {
      fake_flat::Reset();
      Make();
      if (c.state != State::Idle) {
        ASSERT_EQ(Join(), OrvoSDKErrorCode::Success);
      }
      // The join completes only for Joined and later, so Joining stays waiting on the core.
      if (c.state >= State::Joined) {
        fake_flat::CompleteJoin(fake_flat::NewHandle(), nullptr, 0, ErrorCodeRs_Ok);
      }
      Drain();
      // Left also completes the leave with code 0, while Quitting keeps it pending.
      if (c.state >= State::Quitting) conference_->Quit();
      if (c.state == State::Left) fake_flat::CompleteOperation(OrvoOperation_Leave, 0);
      Drain();
      // Throws away the setup's own outputs, so only the operation under test is compared.
      TakeSeen();
      if (op == 0) {
        EXPECT_EQ(Join(), c.join);
      }
      if (op == 1) {
        conference_->Quit();
        // A quit result is queued even when it is known at once; it reaches the host only through
        // Drain.
        EXPECT_TRUE(host_.seen.empty());  // never straight to the host
        Drain();
        EXPECT_EQ(TakeSeen(),
                  c.quit.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.quit});
      }
      if (op == 2) {
        EXPECT_EQ(conference_->OpenMyMicrophone(), c.open_mic);
      }
      // Dropping and draining here keeps one round's conference from leaking into the next.
      conference_ = nullptr;
      Drain();
    }
  }
}

TEST_F(ConferenceTest, JoinHandsOverItsTextsAndLogsNoToken) {
  Make();
  // Clears the captured log, so the checks below see only this join.
  mova_test_reset();
  EXPECT_EQ(Join(), OrvoSDKErrorCode::Success);
  EXPECT_STREQ(conference_->UserId(), "me");
  EXPECT_EQ(fake_flat::LastJoinParam(),
            (std::vector<std::string>{"name", "me", "user-secret", "room-secret"}));
  fake_flat::CompleteJoin(fake_flat::NewHandle(), nullptr, 0, ErrorCodeRs_Ok);
  Drain();
  EXPECT_EQ(conference_->GetUser("nobody"), nullptr);
  // The buffer is sized from a first call with no buffer, plus one byte.
  std::string log(mova_test_kesto_log(nullptr, 0) + 1, '\0');
  mova_test_kesto_log(log.data(), log.size());
  EXPECT_NE(log.find("Can't find user nobody in users_ map"), std::string::npos);
  // Neither secret text may appear anywhere in the log.
  EXPECT_EQ(log.find("secret"), std::string::npos);

  // Null listener and callback are accepted, but a null user id is refused and leaves UserId as
  // "".
  auto other = OrvoSDKConference::Make(nullptr, nullptr);
  EXPECT_EQ(other->Join("n", nullptr, "u", "r"), OrvoSDKErrorCode::InvalidArgument);
  EXPECT_STREQ(other->UserId(), "");
}

TEST_F(ConferenceTest, AFailedJoinKeepsNothingAndAllowsAnother) {
  Make();
  ASSERT_EQ(Join(), OrvoSDKErrorCode::Success);
  // A failed join comes back with no handle; afterwards there are no users, no joined operations
  // and a new Join is accepted.
  fake_flat::CompleteJoin(nullptr, nullptr, 0, ErrorCodeRs_ConnectFailed);
  Drain();
  EXPECT_EQ(TakeSeen(), std::vector<std::string>{"joined 13"});
  EXPECT_TRUE(conference_->Users().IsEnd());
  EXPECT_EQ(conference_->OpenMyMicrophone(), OrvoSDKErrorCode::ConferenceNotJoined);
  EXPECT_EQ(Join(), OrvoSDKErrorCode::Success);
}

TEST_F(ConferenceTest, EventsBeforeOnJoinedArriveFirstAndTheJoinListReplacesTheirUsers) {
  Make();
  const User a{"a"};
  // The lambda runs inside the next core call, that is inside Join, so an event and the join's
  // completion are queued before Join returns.
  fake_flat::DuringNextCall([&] {
    const std::string x = "x", name = "X";
    fake_flat::Emit([&](const OrvoListenerDelegate& l) {
      const OrvoSdkStringView id = View(x), n = View(name);
      l.on_user_joined(&id, &n, l.user_data);
    });
    const OrvoUserSummarizer users[] = {a.C()};
    fake_flat::CompleteJoin(fake_flat::NewHandle(), users, 1, ErrorCodeRs_Ok);
  });
  ASSERT_EQ(Join(), OrvoSDKErrorCode::Success);
  EXPECT_TRUE(host_.seen.empty());
  Drain();
  // The event queued first is delivered first. The join's list of users then replaces the list, so
  // x, added by the event, is gone.
  EXPECT_EQ(TakeSeen(), (std::vector<std::string>{"user_joined x X", "joined 0"}));
  EXPECT_EQ(Ids(), std::vector<std::string>{"a"});
}

// Each way a handle goes back: exactly once, and every record count the fake
// took comes back too.
TEST_F(ConferenceTest, EachHandleIsGivenBackExactlyOnce) {
  struct Case {
    const char* name;
    std::function<void(ConferenceTest&, OrvoConference*)> run;
    std::vector<std::string> seen;
  };
  // Three ways the handle goes back: a completed quit, destroying the conference while joined, and
  // a second quit that releases it before the leave completes.
  const Case cases[] = {
      {"quit",
       [](ConferenceTest& t, OrvoConference*) {
         t.conference_->Quit();
         fake_flat::CompleteOperation(OrvoOperation_Leave, 0);
         t.Drain();
       },
       {"result 8 0"}},
      {"destroyed while joined",
       [](ConferenceTest& t, OrvoConference*) { t.conference_ = nullptr; },
       {}},
      {"second quit drops it at once",
       [](ConferenceTest& t, OrvoConference* h) {
         t.conference_->Quit();
         t.conference_->Quit();
         t.Drain();
         // The handle is already back after the second quit, while the first quit's leave is still
         // open.
         EXPECT_EQ(fake_flat::Releases(h), 1);
         fake_flat::CompleteOperation(OrvoOperation_Leave, 0);
         t.Drain();
       },
       {"result 8 2", "result 8 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_flat::Reset();
    OrvoConference* handle = Joined();
    TakeSeen();
    c.run(*this, handle);
    conference_ = nullptr;
    // The fake lets go of its listener, so the listener record counts can balance.
    fake_flat::DropListener();
    Drain();
    EXPECT_EQ(TakeSeen(), c.seen);
    EXPECT_EQ(fake_flat::Releases(handle), 1);
    // Every add of a callback or listener record taken by the fake must be matched by a release.
    const auto counts = fake_flat::RecordCounts();
    EXPECT_EQ(counts.callback_add_refs, counts.callback_releases);
    EXPECT_EQ(counts.listener_add_refs, counts.listener_releases);
  }
}

// A handle whose on_joined cannot reach a conference: it still goes back once.
TEST_F(ConferenceTest, AnUndeliveredJoinGivesItsHandleBack) {
  // Three ways on_joined can fail to reach a conference; in each case the handle still goes back
  // once and the host sees nothing.
  const std::function<void(ConferenceTest&)> before_delivery[] = {
      [](ConferenceTest& t) { t.conference_ = nullptr; },                 // conference gone first
      [](ConferenceTest&) { velto::OrvoSDKUninitialize(); },              // run loop cleared
      [](ConferenceTest&) { orvo_sdk::RunLoop::Instance().Shutdown(); },  // no sink
  };
  int i = 0;
  for (const auto& step : before_delivery) {
    SCOPED_TRACE(i++);
    fake_flat::Reset();
    // The sink is restored each round, because the last two steps remove it.
    orvo_sdk::RunLoop::Instance().SetEvent(event_.get());
    Make();
    ASSERT_EQ(Join(), OrvoSDKErrorCode::Success);
    OrvoConference* handle = fake_flat::NewHandle();
    // SCOPED_TRACE(i++) has already counted, so i runs 1 to 3 here. Only the third case (no sink)
    // removes the sink before the join completes; the first two complete first.
    if (i != 3) {
      fake_flat::CompleteJoin(handle, nullptr, 0, ErrorCodeRs_Ok);
      step(*this);
    } else {
      step(*this);
      fake_flat::CompleteJoin(handle, nullptr, 0, ErrorCodeRs_Ok);
    }
    Drain();
    EXPECT_EQ(fake_flat::Releases(handle), 1);
    EXPECT_TRUE(TakeSeen().empty());
    conference_ = nullptr;
    fake_flat::DropListener();
    const auto counts = fake_flat::RecordCounts();
    EXPECT_EQ(counts.callback_add_refs, counts.callback_releases);
    EXPECT_EQ(counts.listener_add_refs, counts.listener_releases);
  }
}

TEST_F(ConferenceTest, EventsQueuedWhenTheCoreDropsItsListenerStillArrive) {
  Joined();
  fake_flat::Emit([](const OrvoListenerDelegate& l) {
    const OrvoSdkStringView id{"a", 1};
    l.on_user_left(&id, l.user_data);
  });
  // The event was queued before the drop, so it must still arrive even though the fake has dropped
  // its listener.
  fake_flat::DropListener();  // the delegate goes; the conference keeps the proxy
  const auto counts = fake_flat::RecordCounts();
  EXPECT_EQ(counts.listener_add_refs, counts.listener_releases);
  Drain();
  EXPECT_EQ(TakeSeen(), std::vector<std::string>{"user_left a"});
}

TEST_F(ConferenceTest, AnOutcomeBeforeItsCallReturnsWaitsForTheDrain) {
  Joined();
  // The close outcome arrives during the call itself and is still held back until the drain.
  fake_flat::DuringNextCall(
      [] { fake_flat::CompleteOperation(OrvoOperation_CloseMic, ErrorCodeRs_Ok); });
  EXPECT_EQ(conference_->CloseMyMicrophone(), OrvoSDKErrorCode::Success);
  EXPECT_TRUE(host_.seen.empty());
  Drain();
  EXPECT_EQ(TakeSeen(), std::vector<std::string>{"result 1 0"});
}

TEST_F(ConferenceTest, CoreCodesAreMappedOnce) {
  // Core codes paired with the SDK code expected in the host's text; several core codes share one
  // SDK value.
  const std::pair<ErrorCodeRs, std::string> results[] = {
      {1, "0"}, {9, "37"}, {39, "36"}, {40, "37"}, {1000, "37"}};
  Joined();
  TakeSeen();
  for (const auto& [core, sdk] : results) {
    // Each round opens the microphone again, so one OpenMic operation is pending for
    // CompleteOperation to finish.
    ASSERT_EQ(conference_->OpenMyMicrophone(), OrvoSDKErrorCode::Success);
    fake_flat::CompleteOperation(OrvoOperation_OpenMic, core);
    Drain();
    EXPECT_EQ(TakeSeen(), std::vector<std::string>{"result 0 " + sdk});
  }
  fake_flat::Emit([](const OrvoListenerDelegate& l) {
    l.on_terminate(ErrorCodeRs_PeerConnectionNotFound, l.user_data);
  });
  Drain();
  EXPECT_EQ(TakeSeen(), std::vector<std::string>{"terminate 5"});
  // Refusals of the calls themselves are mapped too.
  fake_flat::Script("orvo_sdk_close_my_microphone", 1000);
  EXPECT_EQ(conference_->CloseMyMicrophone(), OrvoSDKErrorCode::UnknownError);
  EXPECT_EQ(conference_->ShowScreen(nullptr, event_.get()), OrvoSDKErrorCode::InvalidArgument);
  EXPECT_EQ(conference_->ShowScreen("a", nullptr), OrvoSDKErrorCode::InvalidArgument);
  EXPECT_EQ(conference_->ResumeScreen(), OrvoSDKErrorCode::Success);
  // Only ResumeScreen is left waiting: the refused close and the two rejected ShowScreen calls
  // queue nothing.
  EXPECT_EQ(fake_flat::PendingOperations(), std::vector<OrvoOperation>{OrvoOperation_ResumeScreen});
}

TEST_F(ConferenceTest, UsersComeInByteOrderAndRepeatedIdsKeepTheFirst) {
  // Byte order puts "A" before "a" before "ab" before "b". The second "a", which has no audio, is
  // ignored, so "a" keeps audio.
  Joined({{"b"}, {"ab"}, {"a", true}, {"A"}, {"a", false}});
  EXPECT_EQ(Ids(), (std::vector<std::string>{"A", "a", "ab", "b"}));
  EXPECT_TRUE(conference_->GetUser("a")->HasAudio());
  EXPECT_EQ(conference_->GetUser(nullptr), nullptr);
}

// The host appends ids as C strings, so "p\0q" is kept whole by the conference but shows as "p" in
// seen.
TEST_F(ConferenceTest, BorrowedDataIsCopiedSafely) {
  Joined();
  // A null pointer is "" whatever the length; embedded NULs are kept.
  const std::string nul("p\0q", 3);
  fake_flat::Emit([&](const OrvoListenerDelegate& l) {
    const OrvoSdkStringView null_id{nullptr, 5}, name{"N", 1}, with_nul = View(nul);
    l.on_user_joined(&null_id, &name, l.user_data);
    l.on_user_joined(&with_nul, &name, l.user_data);
    l.on_my_camera_stats(7, 0, 0, 0, 0, 640, 480, 30, nullptr, l.user_data);
    l.on_recovered(nullptr, 3, l.user_data);  // a null array gives no users
  });
  Drain();
  EXPECT_EQ(TakeSeen(),
            (std::vector<std::string>{"user_joined  N", "user_joined p N", "camera_stats 7 640 "}));
  // on_recovered with a null array replaced the list with an empty one, removing both users joined
  // above.
  EXPECT_TRUE(conference_->Users().IsEnd());
}

TEST_F(ConferenceTest, AnIteratorEndsWhenTheListChangesOrTheConferenceGoes) {
  Joined({{"a"}, {"b"}});
  // The end shows only once a Next has found nothing more.
  auto walk = conference_->Users();
  EXPECT_STREQ(walk.Next()->Id(), "a");
  EXPECT_STREQ(walk.Next()->Id(), "b");
  EXPECT_FALSE(walk.IsEnd());
  EXPECT_EQ(walk.Next(), nullptr);
  EXPECT_TRUE(walk.IsEnd());

  auto it = conference_->Users();
  ASSERT_NE(it.Next(), nullptr);
  fake_flat::Emit([](const OrvoListenerDelegate& l) {
    const OrvoSdkStringView id{"a", 1};
    l.on_user_left(&id, l.user_data);
  });
  Drain();
  // A user leaving changes the list, which ends the iterator taken before the change.
  EXPECT_TRUE(it.IsEnd());
  EXPECT_EQ(it.Next(), nullptr);

  auto moved = conference_->Users();
  // The moved-from iterator reports its end, and the one it moved into ends once the conference is
  // destroyed.
  velto::UserInfoIterator kept(std::move(moved));
  EXPECT_TRUE(moved.IsEnd());
  EXPECT_FALSE(kept.IsEnd());
  conference_ = nullptr;
  EXPECT_TRUE(kept.IsEnd());
  EXPECT_EQ(kept.Next(), nullptr);
}

TEST_F(ConferenceTest, UserStateFollowsTheEvents) {
  Joined({{"a", true}});
  fake_flat::Emit([](const OrvoListenerDelegate& l) {
    const OrvoSdkStringView id{"a", 1};
    const OrvoSdkRectangle rect{0, 0, 320, 200};
    l.on_talking_state(&id, true, l.user_data);
    l.on_peer_screen_state_updated(&id, OrvoSdkRemoteDeviceState_On, true, 2, &rect, l.user_data);
    l.on_peer_screen_state_updated(&id, OrvoSdkRemoteDeviceState_Off, false, 0, nullptr,
                                   l.user_data);
  });
  Drain();
  EXPECT_EQ(TakeSeen(),
            (std::vector<std::string>{"talking a 1", "screen a 2 rect 320", "screen a 0 norect"}));
  auto a = conference_->GetUser("a");
  EXPECT_TRUE(a->IsTalking());
  EXPECT_EQ(a->ScreenState(), OrvoSdkRemoteDeviceState_Off);
  fake_flat::Emit([](const OrvoListenerDelegate& l) {
    const OrvoSdkStringView id{"a", 1};
    // Audio off clears talking, and a talking event for a user without audio leaves IsTalking
    // false.
    l.on_peer_audio_state_updated(&id, false, l.user_data);
    l.on_talking_state(&id, true, l.user_data);
  });
  Drain();
  EXPECT_FALSE(a->IsTalking());

  // Recovery replaces the list without telling the host.
  const User b{"b", true};
  fake_flat::Emit([&](const OrvoListenerDelegate& l) {
    const OrvoUserSummarizer users[] = {b.C()};
    l.on_recovered(users, 1, l.user_data);
  });
  // Nothing is pending before the drain, so this only clears seen; after the drain seen must still
  // be empty, because recovery tells the host nothing.
  TakeSeen();
  Drain();
  EXPECT_TRUE(TakeSeen().empty());
  EXPECT_EQ(Ids(), std::vector<std::string>{"b"});
  // The recovered list is built from the records alone, so b starts not talking even though it has
  // audio.
  EXPECT_FALSE(conference_->GetUser("b")->IsTalking());
}

TEST_F(ConferenceTest, WithoutAListenerEventsStillKeepTheList) {
  conference_ = OrvoSDKConference::Make(nullptr, nullptr);
  ASSERT_EQ(Join(), OrvoSDKErrorCode::Success);
  const User a{"a", true};
  const OrvoUserSummarizer users[] = {a.C()};
  fake_flat::CompleteJoin(fake_flat::NewHandle(), users, 1, ErrorCodeRs_Ok);
  fake_flat::Emit([](const OrvoListenerDelegate& l) {
    const OrvoSdkStringView id{"c", 1}, a_id{"a", 1};
    l.on_user_joined(&id, &id, l.user_data);
    // Without a listener, joins still reach the list, but the talking state of a, which has audio,
    // is not kept.
    l.on_talking_state(&a_id, true, l.user_data);
  });
  Drain();
  EXPECT_EQ(Ids(), (std::vector<std::string>{"a", "c"}));
  EXPECT_FALSE(conference_->GetUser("a")->IsTalking());
}

// Eight core threads at once while the host drains: every event arrives, in
// each thread's order, on the host's thread.
TEST_F(ConferenceTest, EightCallingThreadsAndADrainingHost) {
  Joined();
  TakeSeen();
  constexpr int kPerThread = 500;
  std::atomic<bool> done{false};
  std::thread core([&] {
    // The same lambda runs on eight threads at once, and each one emits 500 talking and 500
    // microphone-stats events.
    fake_flat::Emit(
        [](const OrvoListenerDelegate& l) {
          for (int i = 0; i < kPerThread; ++i) {
            const OrvoSdkStringView id{"z", 1};
            l.on_talking_state(&id, i % 2 == 0, l.user_data);
            l.on_my_mic_stats(1, 2, 3, 4, 5, l.user_data);
          }
        },
        8);
    done = true;
  });
  int drained = 0;
  // Drains while the threads run, then goes on until nothing is left to run.
  while (!done || velto::OrvoSDKNeedRun()) {
    // Waits up to 10 ms for at least one more notify, then runs whatever has been queued.
    event_->WaitForNotifies(event_->notifies() + 1, std::chrono::milliseconds(10));
    velto::OrvoSDKRun();
    ++drained;
  }
  core.join();
  Drain();
  // Host records talking events but no microphone stats, so the total is 8 × 500 = 4000 texts.
  EXPECT_EQ(TakeSeen().size(), 8u * kPerThread);
  EXPECT_GT(drained, 0);
}

}  // namespace
