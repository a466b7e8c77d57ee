// The media-library model as the flows meet it, through the asynchronous
// wrappers: the signalling state table, descriptions by creation arguments,
// negotiation-needed events, media objects and frames, scripts per connection.
#include <gtest/gtest.h>

// g++ 12 misreads asio's coroutine-frame allocation after inlining a large
// coroutine lambda as a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/mova_rtc/mova_rtc.h"
#include "platform/mova_rtc/velto_video_interfaces.h"
#include "runner/tests/run_async.h"
#include "webrtc/rtc_stats/history.h"
#include "webrtc/rtc_stats/text_form.h"
#include "webrtc_async/peer_connection_context.h"
#include "webrtc_async/tests/model.h"

namespace webrtc_async {
namespace {

using runner::testing::run_async;
using testing::all_released;
using testing::faults;
using webrtc::RtcObject;

// Connection events as the library delivers them, for the test to wait on.
struct Recorder : webrtc::PeerConnectionListener {
  // State shared between the test and the listener, which is handed to the connection by
  // unique_ptr; events are appended under the mutex, and changed is notified on each add.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
  };
  explicit Recorder(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
  void add(std::string e) {
    std::lock_guard lock(shared->mutex);
    shared->events.push_back(std::move(e));
    shared->changed.notify_all();
  }
  // Only the negotiation id is logged, for example "nn 1" for the event raised at creation.
  void on_negotiation_needed(uint64_t, uint32_t id) override { add(fmt::format("nn {}", id)); }
  void on_ice_connection_change(uint64_t, webrtc::IceConnectionState s) override {
    // The state is logged as its integer value, so checks compare strings such as "ice 2".
    add(fmt::format("ice {}", static_cast<int>(s)));
  }
  void on_local_candidate(uint64_t, std::string_view, std::string_view mid, int32_t index,
                          std::string_view ufrag) override {
    add(fmt::format("cand {} {} {}", mid, index, ufrag));
  }
  void on_media_source_ended(uint64_t) override { add("ended"); }
  std::shared_ptr<Shared> shared;
};

// Flushes the model's pending events first, so the copy taken under the lock includes everything
// delivered so far.
std::vector<std::string> events_of(Recorder::Shared& s) {
  mova_test_flush_events();
  std::lock_guard lock(s.mutex);
  return s.events;
}

// Polls pred every 2 ms and gives up with false once 5 s have passed.
template <class Pred>
bool eventually(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Copies a text the model allocated and frees it at once; a null text becomes an empty string.
std::string take_text(char* text) {
  std::string s = text ? text : "";
  mova_test_free_text(text);
  return s;
}

// Counts non-overlapping occurrences by moving past each match: an answer with two "a=recvonly"
// lines gives 2.
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

// The four numeric creation arguments, passed in this order as create_peer_connection's kind_flag,
// kind_code, session_flag and screen_flag.
struct Args {
  uint8_t non_camera;
  uint32_t substreams;
  uint8_t video_mode;
  uint8_t screen;
};
// All-zero arguments, which the tests use for a connection that receives a remote offer.
constexpr Args kReceiver{0, 0, 0, 0};

// Each test gets a fresh model and one context; TearDown drops the connections, then the context,
// and then requires every model object back and no fault recorded.
struct ModelTest : ::testing::Test {
  void SetUp() override { mova_test_reset(); }
  void TearDown() override {
    // Connections are dropped before the context; the checks that follow poll until both kinds of
    // runner have given everything back.
    pcs.clear();
    ctx.reset();
    EXPECT_TRUE(all_released());
    EXPECT_EQ(faults(), "");
  }
  // Creates a connection with a Recorder for its events and the fixed texts "user" and "sender",
  // then keeps it in pcs until TearDown or an explicit clear.
  PeerConnection& make(Args a, std::shared_ptr<Recorder::Shared> events = nullptr) {
    if (!events) events = std::make_shared<Recorder::Shared>();
    auto pc = run_async([](const PeerConnectionContext& ctx, Args a,
                           std::shared_ptr<Recorder::Shared> ev)
                           -> asio::awaitable<std::optional<PeerConnection>> {
      auto r = co_await ctx.create_peer_connection(std::make_unique<Recorder>(std::move(ev)),
                                                   a.non_camera, a.substreams, a.video_mode,
                                                   a.screen, "user", "sender");
      co_return std::move(r.value());
    }(*ctx, a, events));
    pcs.push_back(std::move(pc.value()));
    return pcs.back();
  }
  template <class T>
  static T run(asio::awaitable<T> coro) {
    return run_async(std::move(coro));
  }
  std::optional<PeerConnectionContext> ctx{PeerConnectionContext::create(0, 0, "").value()};
  std::deque<PeerConnection> pcs;  // references to them stay valid
};

// "ok" or the error's text.
template <class T>
std::string outcome(const AsyncResult<T>& r) {
  return r ? "ok" : r.error().display();
}

// Each case builds a fresh connection, moves it into the from state with its own offer or the
// remote offer, makes one call, and checks both the result text and the model's signalling state;
// for example, from HaveLocalOffer a remote answer to its own offer succeeds and returns it to
// Stable.
TEST_F(ModelTest, SignallingStateTable) {
  // Values as mova_test_signaling_state reports them.
  enum State { Stable = 0, HaveLocalOffer = 1, HaveRemoteOffer = 2 };
  enum Call { LocalOffer, LocalAnswer, RemoteOffer, RemoteAnswer, CreateOffer, CreateAnswer, NotSdp };
  struct Case {
    State from;
    Call call;
    const char* result;
    State to;
  };
  const char* bad_state = "Invalid internal state";
  const char* no_text = "Invalid C string";
  const Case cases[] = {
      {Stable, LocalOffer, "ok", HaveLocalOffer},
      {Stable, LocalAnswer, bad_state, Stable},
      {Stable, RemoteOffer, "ok", HaveRemoteOffer},
      {Stable, RemoteAnswer, bad_state, Stable},
      {Stable, CreateOffer, "ok", Stable},
      {Stable, CreateAnswer, no_text, Stable},
      {Stable, NotSdp, "Invalid remote description", Stable},
      {HaveLocalOffer, LocalOffer, "ok", HaveLocalOffer},
      {HaveLocalOffer, LocalAnswer, bad_state, HaveLocalOffer},
      {HaveLocalOffer, RemoteOffer, bad_state, HaveLocalOffer},
      {HaveLocalOffer, RemoteAnswer, "ok", Stable},
      {HaveLocalOffer, CreateOffer, "ok", HaveLocalOffer},
      {HaveLocalOffer, CreateAnswer, no_text, HaveLocalOffer},
      {HaveLocalOffer, NotSdp, "Invalid remote description", HaveLocalOffer},
      {HaveRemoteOffer, LocalOffer, bad_state, HaveRemoteOffer},
      {HaveRemoteOffer, LocalAnswer, "ok", Stable},
      {HaveRemoteOffer, RemoteOffer, "ok", HaveRemoteOffer},
      {HaveRemoteOffer, RemoteAnswer, bad_state, HaveRemoteOffer},
      {HaveRemoteOffer, CreateOffer, no_text, HaveRemoteOffer},
      {HaveRemoteOffer, CreateAnswer, "ok", HaveRemoteOffer},
      {HaveRemoteOffer, NotSdp, "Invalid remote description", HaveRemoteOffer},
  };
  // One remote offer serves every case.
  const std::string remote_offer = take_text(mova_test_make_remote_offer(1, 1));
  for (const auto& c : cases) {
    PeerConnection& pc = make(kReceiver);
    const uint32_t id = static_cast<uint32_t>(pc.pc_id());
    std::string result = run([](const PeerConnection& pc, Case c,
                                std::string remote_offer) -> asio::awaitable<std::string> {
      // The connection's own offer, and an answer to it and to the remote offer.
      std::string own_offer = (co_await pc.create_offer(false)).value();
      std::string answer_to_own = take_text(mova_test_make_remote_answer(own_offer.c_str()));
      std::string answer_to_remote = take_text(mova_test_make_remote_answer(remote_offer.c_str()));
      if (c.from == HaveLocalOffer)
        (co_await pc.set_local_description(RtcSdpType::Offer, own_offer)).value();
      if (c.from == HaveRemoteOffer)
        (co_await pc.set_remote_description(RtcSdpType::Offer, remote_offer)).value();
      switch (c.call) {
        case LocalOffer: co_return outcome(co_await pc.set_local_description(RtcSdpType::Offer, own_offer));
        case LocalAnswer:
          // The local answer is built as the answer to the remote offer, and the table accepts it
          // only from HaveRemoteOffer.
          co_return outcome(co_await pc.set_local_description(RtcSdpType::Answer, answer_to_remote));
        case RemoteOffer:
          co_return outcome(co_await pc.set_remote_description(RtcSdpType::Offer, remote_offer));
        case RemoteAnswer:
          // The remote answer answers the connection's own offer, which the table accepts only
          // from HaveLocalOffer.
          co_return outcome(co_await pc.set_remote_description(RtcSdpType::Answer, answer_to_own));
        case CreateOffer: co_return outcome(co_await pc.create_offer(false));
        case CreateAnswer: co_return outcome(co_await pc.create_answer());
        // A text that is not a description is refused in every state and leaves the state
        // unchanged.
        case NotSdp: co_return outcome(co_await pc.set_remote_description(RtcSdpType::Offer, "o=- 1"));
      }
      // Reached only for a value outside the enumerators.
      co_return "unreachable";
    }(pc, c, remote_offer));
    EXPECT_EQ(result, c.result) << "from " << c.from << " call " << c.call;
    EXPECT_EQ(mova_test_signaling_state(id), c.to) << "from " << c.from << " call " << c.call;
  }
  // A separate connection checks that an unparseable local description gets its own error text.
  PeerConnection& pc = make(kReceiver);
  auto local_not_sdp = run([](const PeerConnection& pc) -> asio::awaitable<std::string> {
    co_return outcome(co_await pc.set_local_description(RtcSdpType::Answer, "x"));
  }(pc));
  EXPECT_EQ(local_not_sdp, "Invalid local description");
}

TEST_F(ModelTest, AnAnswerMustAnswerEveryLineOfTheOffer) {
  // These arguments give an offer with both an audio line and a video line, as the screen case
  // below checks.
  PeerConnection& pc = make({1, 1, 0, 1});
  auto result = run([](const PeerConnection& pc) -> asio::awaitable<std::string> {
    std::string offer = (co_await pc.create_offer(false)).value();
    (co_await pc.set_local_description(RtcSdpType::Offer, offer)).value();
    std::string video_only = take_text(mova_test_make_remote_offer(0, 1));
    // An answer the model builds from a differently shaped offer must be refused as a remote
    // description.
    co_return outcome(co_await pc.set_remote_description(RtcSdpType::Answer, video_only));
  }(pc));
  EXPECT_EQ(result, "Invalid remote description");
}

// What one offer case reads back; mindex holds either the number or the error text.
struct Offered {
  std::string sdp, svc_mode, mindex;
  bool svc = false;
};

TEST_F(ModelTest, OffersFollowTheCreationArguments) {
  struct Case {
    const char* who;
    Args args;
    std::vector<const char*> present;
    std::vector<const char*> absent;
    bool svc;
    const char* svc_mode;
    const char* mindex;
  };
  // For example, the two-layer camera must list rids q and h but no f, with its simulcast line
  // ending right after h; the svc camera has VP9 and mode L3T3 without rids; the microphone has
  // only audio, so asking for the video mindex fails.
  const Case cases[] = {
      {"camera simulcast 3", {0, 3, 0, 0},
       {"m=video", "a=rid:q send", "a=rid:h send", "a=rid:f send", "a=simulcast:send q;h;f",
        "a=sendonly"},
       {"m=audio"}, false, "", "0"},
      {"camera simulcast 2", {0, 2, 0, 0},
       {"a=rid:q send", "a=rid:h send", "a=simulcast:send q;h\r\n"}, {"a=rid:f", "m=audio"}, false,
       "", "0"},
      {"camera svc", {0, 3, 1, 0}, {"m=video", "VP9/90000"}, {"a=rid:", "a=simulcast", "m=audio"},
       true, "L3T3", "0"},
      {"microphone", {1, 0, 0, 0}, {"m=audio", "opus/48000"}, {"m=video"}, false, "",
       "Invalid internal state"},
      {"screen", {1, 1, 0, 1}, {"m=video", "m=audio", "a=mid:0", "a=mid:1"}, {"a=rid:"}, false, "",
       "0"},
  };
  for (const auto& c : cases) {
    PeerConnection& pc = make(c.args);
    Offered o = run([](const PeerConnection& pc) -> asio::awaitable<Offered> {
      Offered o;
      o.sdp = (co_await pc.create_offer(false)).value();
      o.svc = (co_await pc.is_svc()).value();
      o.svc_mode = (co_await pc.video_svc_mode()).value();
      auto mindex = co_await pc.video_mindex();
      // Both outcomes become text, so one string field can compare either a number or an error.
      o.mindex = mindex ? std::to_string(*mindex) : mindex.error().display();
      co_return o;
    }(pc));
    for (const char* p : c.present) EXPECT_NE(o.sdp.find(p), std::string::npos) << c.who << ": " << p;
    for (const char* a : c.absent) EXPECT_EQ(o.sdp.find(a), std::string::npos) << c.who << ": " << a;
    EXPECT_EQ(o.svc, c.svc) << c.who;
    EXPECT_EQ(o.svc_mode, c.svc_mode) << c.who;
    EXPECT_EQ(o.mindex, c.mindex) << c.who;
  }
}

// A receiving connection answers a remote offer: every answered line is recvonly, m=audio carries
// mid 0 and m=video carries mid 1, and both are bundled.
TEST_F(ModelTest, AReceiverAnswersEveryLineRecvonlyWithTheOffersMids) {
  PeerConnection& pc = make({0, 0, 0, 1});
  std::string answer = run([](const PeerConnection& pc) -> asio::awaitable<std::string> {
    std::string offer = take_text(mova_test_make_remote_offer(1, 1));
    (co_await pc.set_remote_description(RtcSdpType::Offer, offer)).value();
    co_return (co_await pc.create_answer()).value();
  }(pc));
  // Two recvonly lines, one per media line of the offer, and no sendonly line.
  EXPECT_EQ(count_of(answer, "a=recvonly"), 2) << answer;
  EXPECT_EQ(count_of(answer, "a=sendonly"), 0);
  EXPECT_LT(answer.find("m=audio"), answer.find("a=mid:0"));
  EXPECT_LT(answer.find("a=mid:0"), answer.find("m=video"));
  EXPECT_LT(answer.find("m=video"), answer.find("a=mid:1"));
  EXPECT_NE(answer.find("a=group:BUNDLE 0 1"), std::string::npos);
}

// The defaults are the opposite of the expected results, so a field left unset fails its check.
struct Negotiated {
  std::string first_offer, restarted_offer;
  bool creation_event_needed = true, restart_event_needed = false;
};

// Joins the ufrag and password lines, each cut at its CRLF and followed by a space, for example
// "a=ice-ufrag:u a=ice-pwd:p ".
std::string ice_credentials(const std::string& sdp) {
  std::string out;
  for (const char* key : {"a=ice-ufrag:", "a=ice-pwd:"}) {
    size_t at = sdp.find(key);
    out += sdp.substr(at, sdp.find("\r\n", at) - at) + " ";
  }
  return out;
}

// The negotiation-needed event raised at creation (id 1) is no longer needed after a full
// offer-answer exchange, while restart_ice raises id 2 and the next offer carries new ICE
// credentials.
TEST_F(ModelTest, CreationEventGoesStaleAndIceRestartRenewsCredentials) {
  auto events = std::make_shared<Recorder::Shared>();
  PeerConnection& pc = make({0, 3, 0, 0}, events);
  // The creation event arrives on the library's thread, so the test polls for it before comparing.
  ASSERT_TRUE(eventually([&] { return !events_of(*events).empty(); }));
  EXPECT_EQ(events_of(*events), std::vector<std::string>{"nn 1"}) << "right after creation";
  Negotiated n = run([](const PeerConnection& pc) -> asio::awaitable<Negotiated> {
    Negotiated n;
    n.first_offer = (co_await pc.create_offer(false)).value();
    (co_await pc.set_local_description(RtcSdpType::Offer, n.first_offer)).value();
    std::string answer = take_text(mova_test_make_remote_answer(n.first_offer.c_str()));
    (co_await pc.set_remote_description(RtcSdpType::Answer, answer)).value();
    n.creation_event_needed = (co_await pc.negotiation_needed(1)).value();
    (co_await pc.restart_ice()).value();
    n.restart_event_needed = (co_await pc.negotiation_needed(2)).value();
    n.restarted_offer = (co_await pc.create_offer(false)).value();
    co_return n;
  }(pc));
  EXPECT_FALSE(n.creation_event_needed) << "the flows negotiated after it";
  EXPECT_TRUE(n.restart_event_needed);
  EXPECT_NE(ice_credentials(n.first_offer), ice_credentials(n.restarted_offer));
  auto seen = events_of(*events);
  EXPECT_EQ(seen.front(), "nn 1");
  EXPECT_EQ(seen.back(), "nn 2");
  // States are written as integers by the Recorder; exactly one such entry is required.
  EXPECT_EQ(count_of(fmt::format("{}", fmt::join(seen, "\n")), "ice 2"), 1) << "connected once";
}

// An object of the SDK's kind: the model knows nothing of it but its bases.
class CountingRender : public velto::VideoRenderInterface {
 public:
  // Called on the library's thread. A null frame counts as a clear, and a frame counts only with
  // I420 data, a positive width and a positive data size; the mutex guards both counts for the
  // test.
  int OnFrame(velto::ref_ptr<velto::BaseVideoFrame> frame) override {
    std::lock_guard lock(mutex);
    if (!frame) ++cleared;
    else if (frame->GetI420() && frame->Width() > 0 && frame->DataSize() > 0) ++frames;
    return 0;
  }
  // Counts destructions across the whole process, so the test compares against a value taken
  // beforehand.
  static inline std::atomic<int> destroyed{0};
  std::mutex mutex;
  int frames = 0, cleared = 0;

 protected:
  // Protected, so outside code cannot delete the object directly; it goes with its last Release.
  ~CountingRender() override { ++destroyed; }
};

// Runs a full answering exchange, attaching the renderer after the answer is created and before it
// is set locally.
uint32_t receive_video(const PeerConnection& pc, void* render) {
  return run_async([](const PeerConnection& pc, void* render) -> asio::awaitable<uint32_t> {
    std::string offer = take_text(mova_test_make_remote_offer(1, 1));
    (co_await pc.set_remote_description(RtcSdpType::Offer, offer)).value();
    std::string answer = (co_await pc.create_answer()).value();
    (co_await pc.add_video_render(RtcObject::adopt(render))).value();
    (co_await pc.set_local_description(RtcSdpType::Answer, answer)).value();
    co_return 0;
  }(pc, render));
}

TEST_F(ModelTest, RenderersGetFramesOnceIceConnectsAndANullFrameOnRemoval) {
  auto events = std::make_shared<Recorder::Shared>();
  PeerConnection& pc = make(kReceiver, events);
  const uint32_t id = static_cast<uint32_t>(pc.pc_id());
  // Holds ICE, so no frames flow until the test drives it.
  mova_test_hold_ice(id, 1);
  void* model_render = mova_test_new_renderer();
  const int destroyed_before = CountingRender::destroyed;  // a count of the whole process
  auto* sdk_render = new CountingRender;
  // The test's own reference, given back after the connection is gone.
  sdk_render->AddRef();
  receive_video(pc, model_render);
  // Cast to the reference-counted base, so the pointer passed as void* is the base subobject the
  // model handles.
  receive_video(pc, static_cast<velto::RefCountInterface*>(sdk_render));  // a second exchange
  EXPECT_EQ(mova_test_ref_count(model_render), 2) << "the connection keeps its reference";
  // A 60 ms wait gives held ICE time to show that frames stay blocked.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(mova_test_renderer_frames(model_render, nullptr, nullptr, nullptr), 0u)
      << "no frames before ICE connects";
  for (const auto& e : events_of(*events)) EXPECT_NE(e.substr(0, 2), "nn") << "attach renegotiated";

  // Drives the held ICE forward in two steps; each step must return 0 before any frames can be
  // expected.
  ASSERT_EQ(mova_test_drive_ice(id, 1), 0u);
  ASSERT_EQ(mova_test_drive_ice(id, 2), 0u);
  // Both renderers, the model's and the SDK-style one, must reach at least three frames within 5
  // s.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(sdk_render->mutex);
    return mova_test_renderer_frames(model_render, nullptr, nullptr, nullptr) >= 3 &&
           sdk_render->frames >= 3;
  }));
  int32_t width = 0, height = 0;
  mova_test_renderer_frames(model_render, &width, &height, nullptr);
  EXPECT_GT(width, 0);
  EXPECT_GT(height, 0);
  auto seen = events_of(*events);
  EXPECT_EQ(seen[0].substr(0, 7), "cand 0 ") << "held candidates come with checking";

  pcs.clear();  // the connection goes, and with it the renderers
  // Each renderer must then receive exactly one null frame, and the model renderer's count falls
  // back to the test's single reference.
  ASSERT_TRUE(eventually([&] { return mova_test_ref_count(model_render) == 1; }));
  uint64_t cleared = 0;
  mova_test_renderer_frames(model_render, nullptr, nullptr, &cleared);
  EXPECT_EQ(cleared, 1u);
  {
    std::lock_guard lock(sdk_render->mutex);
    EXPECT_EQ(sdk_render->cleared, 1);
  }
  // Gives back the test's references; the SDK renderer's Release destroys it, which raises the
  // process count by exactly one.
  release_ref_count(model_render);
  sdk_render->Release();
  EXPECT_EQ(CountingRender::destroyed, destroyed_before + 1);
}

// Adding a desktop source makes the connection its listener and takes a reference; removing the
// source undoes both.
TEST_F(ModelTest, ASendingConnectionConsumesItsDesktopSourceUntilRemoved) {
  PeerConnection& pc = make({1, 1, 0, 1});
  void* source = mova_test_new_desktop_source();
  EXPECT_EQ(mova_test_push_desktop_frame(source, 64, 48), 0) << "no listener yet";
  run([](const PeerConnection& pc, void* source) -> asio::awaitable<int> {
    (co_await pc.add_desktop_source(RtcObject::adopt(source))).value();
    co_return 0;
  }(pc, source));
  // The connection holds a second reference while the source is attached.
  EXPECT_EQ(mova_test_ref_count(source), 2);
  EXPECT_EQ(mova_test_push_desktop_frame(source, 64, 48), 1);
  run([](const PeerConnection& pc) -> asio::awaitable<int> {
    (co_await pc.remove_desktop_source()).value();
    co_return 0;
  }(pc));
  EXPECT_EQ(mova_test_push_desktop_frame(source, 64, 48), 0) << "the listener was taken back";
  // Back to the test's one reference, which is released on the next line.
  EXPECT_EQ(mova_test_ref_count(source), 1);
  release_ref_count(source);
}

struct Scripted {
  std::vector<std::string> results;
};

// Five camera connections each get a one-shot script on a different call, so each result row shows
// exactly one scripted outcome, in that connection's position; a global script is taken by
// whichever connection asks first.
TEST_F(ModelTest, ScriptsAreKeptPerConnection) {
  std::vector<PeerConnection*> five;
  for (int i = 0; i < 5; ++i) five.push_back(&make({0, 3, 0, 0}));
  auto id = [&](int i) { return static_cast<uint32_t>(five[i]->pc_id()); };
  mova_test_script_pc(id(1), "restart_ice", 6, 1);
  mova_test_script_pc(id(2), "create_offer", 0, 1);
  // The scripted output comes back as the mindex value -1, not as an error.
  mova_test_script_out(id(3), "VideoMindex", -1, 1);
  // For connection 4, get_stats is expected to fail with Invalid C string.
  mova_test_script_pc_text(id(4), "get_stats", "[\xff]", 3);
  mova_test_script("ice_connection_state", 9, 1);  // whoever asks first
  auto texts = run([](std::vector<PeerConnection*> five) -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    for (auto* pc : five) {
      auto restart = co_await pc->restart_ice();
      auto offer = co_await pc->create_offer(false);
      auto mindex = co_await pc->video_mindex();
      auto stats = co_await pc->get_stats();
      out.push_back(fmt::format("{} | {} | {} | {}", outcome(restart), outcome(offer),
                                mindex ? std::to_string(*mindex) : mindex.error().display(),
                                outcome(stats)));
    }
    // Connection 4 asks first and takes the global script; connection 0 then succeeds.
    out.push_back(outcome(co_await five[4]->ice_connection_state()));
    out.push_back(outcome(co_await five[0]->ice_connection_state()));
    out.push_back(outcome(co_await five[4]->get_stats()));
    co_return out;
  }(five));
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "ok | ok | 0 | ok",
                       "Unknwon exception | ok | 0 | ok",
                       "ok | Invalid C string | 0 | ok",
                       "ok | ok | -1 | ok",
                       "ok | ok | 0 | Invalid C string",
                       "Unknown error",  // the global script, taken by the first caller
                       "ok",
                       "ok",  // a connection's script is used once
                   }));
  // Connection 3's own call log shows its creation arguments and the four calls in the order made,
  // with the offer's false flag logged as 0.
  std::string log(4096, '\0');
  log.resize(std::min(mova_test_pc_call_log(id(3), log.data(), log.size()), log.size() - 1));
  EXPECT_EQ(log, fmt::format("create_peer_connection pc={0} 0 3 0 0 'user' 'sender'\n"
                             "restart_ice pc={0}\ncreate_offer pc={0} 0\nVideoMindex pc={0}\n"
                             "get_stats pc={0}\n",
                             id(3)));
}

// Entries of a report by type.
std::map<std::string, int> types_of(const std::vector<webrtc::RtcStats>& report) {
  // The names follow the order of RtcStats' variant alternatives, so variant().index() selects
  // each entry's type name; the two lists must stay in step.
  static constexpr const char* kNames[] = {"transport",    "candidate-pair",     "media-source",
                                           "inbound-rtp",  "outbound-rtp",       "remote-inbound-rtp",
                                           "remote-outbound-rtp"};
  std::map<std::string, int> types;
  for (const auto& e : report) ++types[kNames[e.variant().index()]];
  return types;
}

// One microphone sender, one camera sender and one receiver must together report all seven entry
// types.
TEST_F(ModelTest, ReportsHoldEveryTypeTheReadersUse) {
  // A frozen clock advances only through mova_test_clock_step, so the reports depend on the step
  // and not on real timing.
  mova_test_clock_freeze();
  PeerConnection& mic = make({1, 0, 0, 0});
  PeerConnection& camera = make({0, 3, 0, 0});
  PeerConnection& receiver = make(kReceiver);
  void* source = mova_test_new_media_object();
  auto types = run([](const PeerConnection& mic, const PeerConnection& camera,
                      const PeerConnection& receiver,
                      void* source) -> asio::awaitable<std::set<std::string>> {
    (co_await mic.open_microphone()).value();
    (co_await camera.add_video_source(RtcObject::adopt(source))).value();
    std::string offer = take_text(mova_test_make_remote_offer(1, 1));
    (co_await receiver.set_remote_description(RtcSdpType::Offer, offer)).value();
    // Moves the frozen clock forward, so the reports have elapsed time to show.
    mova_test_clock_step(5000);
    std::set<std::string> types;
    for (const PeerConnection* pc : {&mic, &camera, &receiver}) {
      auto report = co_await pc->get_stats();
      // Entries that do not read are left out, so this also checks the reports' members.
      for (const auto& type : types_of(report.value())) types.insert(type.first);
    }
    co_return types;
  }(mic, camera, receiver, source));
  mova_test_clock_resume();
  for (const char* t : {"transport", "candidate-pair", "media-source", "outbound-rtp",
                        "remote-inbound-rtp", "inbound-rtp", "remote-outbound-rtp"})
    EXPECT_TRUE(types.contains(t)) << t;
  // Releases the test's own reference to the source.
  release_ref_count(source);
}


// The figures of one collection, readable when a comparison fails.
std::string figures_text(const webrtc::SendStatsFigures& f) {
  // One line of send figures, ending with the quality limitation reason, for example "fps 30 Cpu".
  return fmt::format("rtt {} jitter {} rate {} lost {} fraction {} {}x{} fps {} {}", f.rtt_in_ms,
                     f.jitter_ms, f.bytes_per_second, f.packets_lost, f.fraction_lost, f.width,
                     f.height, f.fps, webrtc::display(f.quality_limitation_reason));
}
// The same layout, without a quality limitation reason.
std::string figures_text(const webrtc::ReceiveStatsFigures& f) {
  return fmt::format("rtt {} jitter {} rate {} lost {} fraction {} {}x{} fps {}", f.rtt_in_ms,
                     f.jitter_ms, f.bytes_per_second, f.packets_lost, f.fraction_lost, f.width,
                     f.height, f.fps);
}

struct Collected {
  std::vector<std::string> send, receive;     // each tick's figures
  std::map<std::string, int> camera, receiver;  // entries of the last reports by type
};


// Two statistics ticks of a camera sender with three layers and of a receiver
// of audio and video with loss, through the collectors as the senders and
// receivers run them.
TEST_F(ModelTest, CollectedFiguresFollowTheConfiguredRatesAndLoss) {
  // Freezes the clock, so each 5000 step below gives exact packet counts: at 100 packets per
  // second, 500 more per layer each tick.
  mova_test_clock_freeze();
  PeerConnection& camera = make({0, 3, 0, 0});
  PeerConnection& receiver = make(kReceiver);
  const auto camera_id = static_cast<uint32_t>(camera.pc_id());
  const auto receiver_id = static_cast<uint32_t>(receiver.pc_id());
  // Camera: 40000 bytes and 100 packets per second per layer, 5% loss, and a cpu quality limit
  // that is displayed as "Cpu".
  mova_test_set_stats_rates(camera_id, 40000, 100);
  mova_test_set_loss(camera_id, 0.05);
  mova_test_set_quality_limitation(camera_id, "cpu");
  // Receiver: 20000 bytes and 50 packets per second per stream, 10% loss, and 24 frames per
  // second.
  mova_test_set_stats_rates(receiver_id, 20000, 50);
  mova_test_set_loss(receiver_id, 0.1);
  mova_test_set_frame_rate(receiver_id, 24);
  void* source = mova_test_new_media_object();
  Collected c = run([](const PeerConnection& camera, const PeerConnection& receiver,
                       void* source) -> asio::awaitable<Collected> {
    (co_await camera.add_video_source(RtcObject::adopt(source))).value();
    std::string offer = (co_await camera.create_offer(false)).value();
    (co_await camera.set_local_description(RtcSdpType::Offer, offer)).value();
    std::string answer = take_text(mova_test_make_remote_answer(offer.c_str()));
    (co_await camera.set_remote_description(RtcSdpType::Answer, answer)).value();
    std::string remote_offer = take_text(mova_test_make_remote_offer(1, 1));
    (co_await receiver.set_remote_description(RtcSdpType::Offer, remote_offer)).value();
    std::string own_answer = (co_await receiver.create_answer()).value();
    (co_await receiver.set_local_description(RtcSdpType::Answer, own_answer)).value();
    // ICE connects on the library's thread after the exchanges; the selected
    // candidate pair, and with it the round trip, appears only then.
    asio::steady_timer pause(co_await asio::this_coro::executor);
    // Polls up to 500 times 10 ms, 5 s in all, for both connections to report connected; on
    // time-out the loop simply ends and the ticks still run.
    for (int i = 0; i < 500; ++i) {
      const auto camera_ice = (co_await camera.ice_connection_state()).value();
      const auto receiver_ice = (co_await receiver.ice_connection_state()).value();
      if (camera_ice == webrtc::IceConnectionState::IceConnectionConnected &&
          receiver_ice == webrtc::IceConnectionState::IceConnectionConnected)
        break;
      pause.expires_after(std::chrono::milliseconds(10));
      co_await pause.async_wait(asio::use_awaitable);
    }

    Collected c;
    // The histories persist across both ticks, which is why tick one shows rate 0 and tick two a
    // per-second rate over the 5 s between reports.
    webrtc::RtcStatsHistory sent_history, received_history;
    for (int tick = 0; tick < 2; ++tick) {
      mova_test_clock_step(5000);
      std::vector<webrtc::RtcStats> sent = (co_await camera.get_stats()).value();
      std::vector<webrtc::RtcStats> received = (co_await receiver.get_stats()).value();
      // Overwritten each tick, so the maps hold the types of the last reports.
      c.camera = types_of(sent);
      c.receiver = types_of(received);
      webrtc::SendStatsFigures send{};
      sent_history.collect_send_stats(std::move(sent), "camera", send);
      c.send.push_back(figures_text(send));
      webrtc::ReceiveStatsFigures receive{};
      received_history.collect_receive_stats(std::move(received), "peer Normal", receive);
      c.receive.push_back(figures_text(receive));
    }
    co_return c;
  }(camera, receiver, source));
  // Worked figures. Sender: each of three layers loses 5% of 500 packets, 25 each, so 75 in all,
  // then 150 at 1000 packets per layer; the tick-two rate is 3 × 40000 = 120000. Receiver: two
  // streams of 250 packets at 10% loss give 50, then 100 at 500 each; the rate is 2 × 20000 =
  // 40000.
  mova_test_clock_resume();
  release_ref_count(source);

  // Sender, per layer: 500 then 1000 packets, 5% of them lost; 40000 B/s each.
  EXPECT_EQ(c.send, (std::vector<std::string>{
                        "rtt 25 jitter 2 rate 0 lost 75 fraction 0.05 1280x720 fps 30 Cpu",
                        "rtt 25 jitter 2 rate 120000 lost 150 fraction 0.05 1280x720 fps 30 Cpu",
                    }));
  // Receiver, per stream: 250 then 500 packets, 10% lost; 20000 B/s each. The
  // loss fraction needs a previous report.
  EXPECT_EQ(c.receive, (std::vector<std::string>{
                           "rtt 25 jitter 3 rate 0 lost 50 fraction 0 320x180 fps 24",
                           "rtt 25 jitter 3 rate 40000 lost 100 fraction 0.1 320x180 fps 24",
                       }));
  // Every entry of the seven types read; codecs, certificates, candidates and
  // the connection itself are left out.
  EXPECT_EQ(c.camera, (std::map<std::string, int>{{"transport", 1},
                                                  {"candidate-pair", 2},
                                                  {"media-source", 1},
                                                  {"outbound-rtp", 3},
                                                  {"remote-inbound-rtp", 3}}));
  // The receiver has two of each per-stream type against the camera's three, matching its two
  // received streams and the camera's three layers.
  EXPECT_EQ(c.receiver, (std::map<std::string, int>{{"transport", 1},
                                                    {"candidate-pair", 2},
                                                    {"inbound-rtp", 2},
                                                    {"remote-outbound-rtp", 2}}));
}

}  // namespace
}  // namespace webrtc_async
