// The listener delegate: every engine operation reaches the record's field
// of the same name (the record's order differs from the interface's), with
// its C arguments, after one Info record of the listed text.
#include "orvo_client_binding/src/listener.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "mlog/tests/capture_log.h"
#include "webrtc_async/block_on.h"

namespace orvo_client_binding {
namespace {

using Remote = orvo_client::OrvoSdkRemoteDeviceState;
using Media = orvo_client::OrvoSdkMediaConnectState;
using webrtc::QualityLimitationReason;

// Runs one operation to its end on this thread.
asio::awaitable<int> completed(asio::awaitable<void> call) {
  // Turns the void operation into an awaitable<int> for block_on; the 0 it returns is never looked
  // at.
  co_await std::move(call);
  co_return 0;
}
// Blocks the calling thread until the operation and everything it awaits have finished.
void run(asio::awaitable<void> call) { webrtc_async::block_on(completed(std::move(call))); }

// What the record's functions saw: "field args..." per call.
std::vector<std::string> g_calls;

// Copies exactly `len` bytes, so a multi-byte name arrives whole and needs no terminator.
std::string text(const OrvoSdkStringView* v) { return std::string(v->data, v->len); }
// Uses the same double formatting that the FloatText test pins down, for example 1e21 gives
// "1000000000000000000000".
std::string num(double d) { return float_text(d); }
// Joins the five link values with spaces. For example, (12, 1.5, 4000, 2, 0.25) gives "12 1.5 4000
// 2 0.25".
std::string link(uint64_t rtt, double j, double r, uint64_t lost, double f) {
  return std::to_string(rtt) + " " + num(j) + " " + num(r) + " " + std::to_string(lost) + " " +
         num(f);
}
// The record's functions are captureless lambdas, so they write to a global. A user_data that is
// not &g_calls shows up as a mismatched string rather than passing silently.
void note(std::string s, void* user_data) {
  g_calls.push_back(std::move(s) + (user_data == &g_calls ? "" : " (wrong user_data)"));
}

// Value-initialised first, so a field not set here would stay null. Every field is then set to
// record its name and its arguments.
OrvoListenerDelegate recording_record() {
  OrvoListenerDelegate d{};
  // The code is printed as a number; the network-error case expects 16.
  d.on_terminate = [](ErrorCodeRs code, void* u) {
    note("on_terminate " + std::to_string(code), u);
  };
  d.on_recovered = [](const OrvoUserSummarizer* users, uint32_t n, void* u) {
    std::string s = "on_recovered " + std::to_string(n);
    // Each user is printed as id/name, for example "u1/Zoë 名前". With n of 0 only the count is
    // printed.
    for (uint32_t i = 0; i < n; ++i) s += " " + text(&users[i].id) + "/" + text(&users[i].name);
    note(s, u);
  };
  d.on_user_joined = [](const OrvoSdkStringView* id, const OrvoSdkStringView* name, void* u) {
    note("on_user_joined " + text(id) + " " + text(name), u);
  };
  d.on_user_left = [](const OrvoSdkStringView* id, void* u) {
    note("on_user_left " + text(id), u);
  };
  d.on_peer_normal_state_updated = [](const OrvoSdkStringView* id, OrvoSdkRemoteDeviceState v,
                                      uint32_t layers, void* u) {
    // The state is cast to unsigned so it prints as its number; the Receiving case expects 5.
    note("on_peer_normal_state_updated " + text(id) + " " + std::to_string(unsigned(v)) + " " +
             std::to_string(layers),
         u);
  };
  d.on_peer_audio_state_updated = [](const OrvoSdkStringView* id, bool a, void* u) {
    note("on_peer_audio_state_updated " + text(id) + " " + std::to_string(a), u);
  };
  d.on_peer_screen_state_updated = [](const OrvoSdkStringView* id, OrvoSdkRemoteDeviceState v,
                                      bool a, uint32_t layers, const OrvoSdkRectangle* r, void* u) {
    // A null rectangle is printed as "null", which the Paused case with nullptr relies on.
    std::string rect = r ? std::to_string(r->left) + "," + std::to_string(r->top) + "," +
                               std::to_string(r->width) + "," + std::to_string(r->height)
                         : "null";
    note("on_peer_screen_state_updated " + text(id) + " " + std::to_string(unsigned(v)) + " " +
             std::to_string(a) + " " + std::to_string(layers) + " " + rect,
         u);
  };
  d.on_my_camera_update = [](OrvoSdkMediaConnectState s, void* u) {
    note("on_my_camera_update " + std::to_string(unsigned(s)), u);
  };
  d.on_my_microphone_update = [](OrvoSdkMediaConnectState s, void* u) {
    note("on_my_microphone_update " + std::to_string(unsigned(s)), u);
  };
  d.on_my_screen_update = [](OrvoSdkMediaConnectState s, void* u) {
    note("on_my_screen_update " + std::to_string(unsigned(s)), u);
  };
  d.on_talking_state = [](const OrvoSdkStringView* id, bool t, void* u) {
    note("on_talking_state " + text(id) + " " + std::to_string(t), u);
  };
  d.on_my_talking_state = [](bool t, void* u) {
    note("on_my_talking_state " + std::to_string(t), u);
  };
  d.on_my_mic_stats = [](uint64_t a, double b, double c, uint64_t e, double f, void* u) {
    note("on_my_mic_stats " + link(a, b, c, e, f), u);
  };
  d.on_my_camera_stats = [](uint64_t a, double b, double c, uint64_t e, double f, uint32_t w,
                            uint32_t h, uint32_t fps, const OrvoSdkStringView* reason, void* u) {
    // The limitation reason arrives as a string view. The Bandwidth case expects the text
    // "Bandwidth".
    note("on_my_camera_stats " + link(a, b, c, e, f) + " " + std::to_string(w) + "x" +
             std::to_string(h) + "@" + std::to_string(fps) + " " + text(reason),
         u);
  };
  d.on_my_screen_stats = [](uint64_t a, double b, double c, uint64_t e, double f, uint32_t w,
                            uint32_t h, uint32_t fps, const OrvoSdkStringView* reason, void* u) {
    note("on_my_screen_stats " + link(a, b, c, e, f) + " " + std::to_string(w) + "x" +
             std::to_string(h) + "@" + std::to_string(fps) + " " + text(reason),
         u);
  };
  d.on_peer_screen_stats = [](const OrvoSdkStringView* id, uint64_t a, double b, double c,
                              uint64_t e, double f, uint32_t w, uint32_t h, uint32_t fps, void* u) {
    // Peer stats carry a resolution and frame rate but no limitation reason.
    note("on_peer_screen_stats " + text(id) + " " + link(a, b, c, e, f) + " " + std::to_string(w) +
             "x" + std::to_string(h) + "@" + std::to_string(fps),
         u);
  };
  d.on_peer_camera_stats = [](const OrvoSdkStringView* id, uint64_t a, double b, double c,
                              uint64_t e, double f, uint32_t w, uint32_t h, uint32_t fps, void* u) {
    note("on_peer_camera_stats " + text(id) + " " + link(a, b, c, e, f) + " " + std::to_string(w) +
             "x" + std::to_string(h) + "@" + std::to_string(fps),
         u);
  };
  d.on_global_audio_stats = [](uint64_t a, double b, double c, uint64_t e, double f, void* u) {
    note("on_global_audio_stats " + link(a, b, c, e, f), u);
  };
  // Construction is expected to call this once, and the last owner's release to call `release`
  // once.
  d.add_ref = [](void* u) { note("add_ref", u); };
  d.release = [](void* u) { note("release", u); };
  // This is the identity that `note` checks on every call.
  d.user_data = &g_calls;
  return d;
}

using mlog::testing::take_log;
// The prefix of the binding's own Info lines. on_spatial_layer_updated logs under
// orvo_client::listener instead.
const std::string kListener = "INFO orvo_client_binding::listener ";

// First the exact texts of a fixed table are checked. Then four extreme or long-digit values are
// checked: each must print without an exponent and read back through strtod to the identical
// double.
TEST(FloatText, ShortestFormThatReadsBackWithoutExponent) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {3.0, "3"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1e-5, "0.00001"},
      {123456789012.25, "123456789012.25"},
      {1e21, "1000000000000000000000"},
      {-2.5, "-2.5"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  // Streaming the expected text labels the failing case.
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
  // 5e-324 and the largest double give very long plain-decimal strings; the round trip must still
  // be exact.
  for (double v : {0.1 + 0.2, 1.0 / 3.0, 5e-324, 1.7976931348623157e308}) {
    const std::string t = float_text(v);
    EXPECT_EQ(t.find_first_of("eE"), std::string::npos) << t;
    EXPECT_EQ(std::strtod(t.c_str(), nullptr), v) << t;
  }
}

TEST(ListenerDelegate, EveryOperationCallsTheFieldOfItsNameAfterItsRecord) {
  // Drains whatever earlier tests logged.
  take_log();
  g_calls.clear();
  const OrvoListenerDelegate record = recording_record();
  // The record is handed over through ListenerCopy. The add_ref this triggers is checked before
  // any case runs.
  auto delegate = std::make_shared<ListenerDelegate>(ListenerCopy(&record));
  // The cases call through the ConferenceListener interface, the same way the engine reaches the
  // delegate.
  orvo_client::ConferenceListener& l = *delegate;
  const orvo::data::Rectangle rect{1, 2, 1920, 1080};
  const std::string name = "Zoë 名前";  // multi-byte: passed whole, by length

  // One operation, the single field call it should produce (if any), and the first log line it
  // should write.
  struct Case {
    std::function<asio::awaitable<void>()> call;
    std::string field_call;  // empty: no field
    std::string log;
  };
  // Each lambda captures `l`, `rect` and `name` by reference. Its awaitable is only built when the
  // loop invokes it.
  const Case cases[] = {
      {[&] { return l.on_terminate(orvo::OrvoError::network_error()); }, "on_terminate 16",
       kListener + "on_terminate"},
      {[&] {
         std::vector<orvo_client::ConferenceUser> users(1);
         users[0].id = "u1";
         users[0].name = name;
         // The id list in the second argument has no part in the expected field text; only the
         // users reach the record.
         return l.on_recovered(std::move(users), {"u1"});
       },
       "on_recovered 1 u1/" + name, kListener + "on_recovered"},
      {[&] { return l.on_recovered({}, {}); }, "on_recovered 0", kListener + "on_recovered"},
      {[&] { return l.on_user_joined("u1", name); }, "on_user_joined u1 " + name,
       kListener + "on_user_joined u1 " + name},
      {[&] { return l.on_user_left("u1"); }, "on_user_left u1", kListener + "on_user_left u1"},
      {[&] { return l.on_peer_normal_state_updated("u1", Remote::Receiving, 3); },
       "on_peer_normal_state_updated u1 5 3",
       kListener + "on_peer_normal_state_updated u1 has video(Receiving) and 3 layers"},
      {[&] { return l.on_spatial_layer_updated("u1", orvo_client::VideoLayer::VGA); }, "",
       "INFO orvo_client::listener on_spatial_layer_updated u1 VGA"},
      {[&] { return l.on_peer_audio_state_updated("u1", true); },
       "on_peer_audio_state_updated u1 1",
       kListener + "on_peer_audio_state_updated u1 has audio(true)"},
      {[&] { return l.on_peer_screen_state_updated("u1", Remote::On, false, 1, &rect); },
       "on_peer_screen_state_updated u1 2 0 1 1,2,1920,1080",
       kListener + "on_peer_screen_state_updated u1 has video(On) and 1 layers has audio(false), "
                   "rect(Some([l:1 t:2 w:1920 h:1080))"},
      {[&] { return l.on_peer_screen_state_updated("u1", Remote::Paused, true, 2, nullptr); },
       "on_peer_screen_state_updated u1 6 1 2 null",
       kListener +
           "on_peer_screen_state_updated u1 has video(Paused) and 2 layers has audio(true), "
           "rect(None)"},
      {[&] { return l.on_talking_state("u1", true); }, "on_talking_state u1 1",
       kListener + "on_talking_state u1 is talking"},
      {[&] { return l.on_talking_state("u1", false); }, "on_talking_state u1 0",
       kListener + "on_talking_state u1 isn't talking"},
      {[&] { return l.on_my_talking_state(true); }, "on_my_talking_state 1",
       kListener + "on_my_talking_state I'm talking"},
      {[&] { return l.on_my_talking_state(false); }, "on_my_talking_state 0",
       kListener + "on_my_talking_state I'm not talking"},
      {[&] { return l.on_my_camera_update(Media::Connected); }, "on_my_camera_update 3",
       kListener + "on_my_camera_update Connected"},
      {[&] { return l.on_my_microphone_update(Media::Connecting); }, "on_my_microphone_update 1",
       kListener + "on_my_microphone_update Connecting"},
      {[&] { return l.on_my_screen_update(Media::Paused); }, "on_my_screen_update 4",
       kListener + "on_my_screen_update Paused"},
      {[&] { return l.on_my_mic_stats(12, 1.5, 4000, 2, 0.25); },
       "on_my_mic_stats 12 1.5 4000 2 0.25",
       kListener + "on_my_mic_stats rtt_in_ms(12) jitter(1.5ms) 4000, 2, 0.25"},
      {[&] {
         // The reason enum must arrive as its name, "Bandwidth", in both the field call and the
         // log.
         return l.on_my_camera_stats(7, 0.1, 125000.5, 0, 0, 1280, 720, 30,
                                     QualityLimitationReason::Bandwidth);
       },
       "on_my_camera_stats 7 0.1 125000.5 0 0 1280x720@30 Bandwidth",
       kListener + "on_my_camera_stats rtt_in_ms(7) jitter(0.1ms) 125000.5, 0, 0, 1280x720@30 "
                   "Bandwidth"},
      {[&] { return l.on_my_screen_stats(0, 0, 0, 0, 0, 0, 0, 0, QualityLimitationReason::None); },
       "on_my_screen_stats 0 0 0 0 0 0x0@0 None",
       kListener + "on_my_screen_stats rtt_in_ms(0) jitter(0ms) 0, 0, 0, 0x0@0 None"},
      {[&] { return l.on_peer_camera_stats("u1", 3, 2, 1e-5, 4, 1, 640, 360, 15); },
       "on_peer_camera_stats u1 3 2 0.00001 4 1 640x360@15",
       kListener + "on_peer_camera_stats u1 rtt_in_ms(3) jitter(2ms) 0.00001, 4, 1, 640x360@15"},
      {[&] { return l.on_peer_screen_stats("u2", 1, 0.5, 1e21, 5, 0.75, 1920, 1080, 5); },
       "on_peer_screen_stats u2 1 0.5 1000000000000000000000 5 0.75 1920x1080@5",
       kListener + "on_peer_screen_stats u2 rtt_in_ms(1) jitter(0.5ms) 1000000000000000000000, 5, "
                   "0.75, 1920x1080@5"},
      {[&] { return l.on_global_audio_stats(9, 0, 8000, 1, 0.125); },
       "on_global_audio_stats 9 0 8000 1 0.125",
       kListener + "on_global_audio_stats rtt_in_ms(9) jitter(0ms) 8000, 1, 0.125"},
  };
  // Building the cases ran no operation, so only construction's add_ref has been recorded.
  EXPECT_EQ(g_calls, std::vector<std::string>{"add_ref"});
  // Each case starts with empty calls and an empty log, so it is judged only by what it produced
  // itself.
  for (const auto& c : cases) {
    g_calls.clear();
    take_log();
    run(c.call());
    const auto want =
        c.field_call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.field_call};
    EXPECT_EQ(g_calls, want) << c.log;
    const auto log = take_log();
    ASSERT_FALSE(log.empty()) << c.log;
    // Only the first captured line is compared; any later lines are not checked.
    EXPECT_EQ(log.front(), c.log);
  }
  // The copy goes with the last holder, once.
  g_calls.clear();
  take_log();
  // A second owner keeps the delegate alive, so resetting the first must not call release.
  auto second = delegate;
  delegate.reset();
  EXPECT_TRUE(g_calls.empty());
  second.reset();
  EXPECT_EQ(g_calls, std::vector<std::string>{"release"});
  // Exactly one Debug line accompanies the final release.
  EXPECT_EQ(take_log(), std::vector<std::string>{"DEBUG orvo_client_binding::listener "
                                                 "OrvoListenerDelegate decrement reference count"});
}

// An all-null record, including add_ref and release. The test passes when no operation calls
// through a null field.
TEST(ListenerDelegate, NullFieldsAreSkipped) {
  OrvoListenerDelegate record{};
  auto delegate = std::make_shared<ListenerDelegate>(ListenerCopy(&record));
  // Neither call may reach a record field, because none is set.
  run(delegate->on_user_left("u1"));
  run(delegate->on_terminate(orvo::OrvoError::network_error()));
  delegate.reset();  // no release to call either
}

}  // namespace
}  // namespace orvo_client_binding
