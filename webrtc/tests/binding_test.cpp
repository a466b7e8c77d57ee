// The binding driven against the media-library model: status and BOOL
// mapping, texts, and that every handle is released once, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mlog/tests/capture_log.h"
#include "platform/mova_rtc/mova_rtc.h"
#include "platform/mova_rtc/mova_rtc_test_control.h"
#include "webrtc/qlog.h"
#include "webrtc/rtc_context.h"
#include "webrtc/rtc_peer_connection.h"
#include "webrtc/utf8.h"

namespace webrtc {
namespace {

// Reads the model's call log into a 64 KiB buffer; the reported length is capped one byte short of
// the buffer, so an overlong log is cut instead of read past the end.
std::string calls() {
  std::string log(1 << 16, '\0');
  log.resize(std::min(mova_test_call_log(log.data(), log.size()), log.size() - 1));
  return log;
}

std::string faults() {
  char buf[4096];
  mova_test_faults(buf, sizeof buf);
  return buf;
}

// Turns each listener callback into one line in the shared events vector; the destructor adds
// "released", so a test sees when and how often the binding destroys its listener.
struct Recorder : PeerConnectionListener {
  explicit Recorder(std::vector<std::string>* out) : out(out) {}
  void on_negotiation_needed(uint64_t id, uint32_t ev) override {
    out->push_back(fmt::format("nn {} {}", id, ev));
  }
  void on_ice_connection_change(uint64_t id, IceConnectionState s) override {
    out->push_back(fmt::format("ice {} {}", id, display(s)));
  }
  void on_local_candidate(uint64_t id, std::string_view c, std::string_view mid, int32_t idx,
                          std::string_view u) override {
    out->push_back(fmt::format("cand {} {} {} {} {}", id, c, mid, idx, u));
  }
  void on_media_source_ended(uint64_t id) override { out->push_back(fmt::format("ended {}", id)); }
  ~Recorder() override { out->push_back("released"); }
  std::vector<std::string>* out;
};

// Each test starts from a drained log capture and a fresh context, and on teardown every handle
// kind the model counts must have no live objects and the model must have recorded no faults.
struct Binding : ::testing::Test {
  void SetUp() override {
    mlog::testing::CaptureLog::get().take();
    auto c = RtcContext::create(1, 0, "env");
    ASSERT_TRUE(c);
    ctx.emplace(std::move(*c));
  }
  // Every connection made here reports into the fixture's events vector, which outlives the
  // connection.
  RtcPeerConnection make_pc() {
    auto pc = ctx->create_peer_connection(std::make_unique<Recorder>(&events), 0, 3, 0, 0, "one",
                                          "two");
    EXPECT_TRUE(pc);
    return std::move(*pc);
  }
  void TearDown() override {
    // The context is released and pending events are delivered before the live counts are checked,
    // so handles freed only on those steps are not reported as leaks.
    ctx.reset();
    mova_test_flush_events();
    for (auto kind : {MOVA_TEST_CONTEXT, MOVA_TEST_PC, MOVA_TEST_LISTENER, MOVA_TEST_STRING,
                      MOVA_TEST_MEDIA})
      EXPECT_EQ(mova_test_live(kind), 0u) << "kind " << kind;
    EXPECT_EQ(faults(), "");
  }
  std::optional<RtcContext> ctx;
  std::vector<std::string> events;
};

// Status 0 is success, 1 to 6 map to their own errors and every larger value, up to the largest
// 32-bit one, to UnknownWebrtcError; from_bool treats 0 as InvalidInternalState and any other
// value as success.
TEST(WebrtcError, StatusAndBoolMappingAndTexts) {
  struct Case {
    uint32_t status;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {{1, "Invalid handle", "InvalidHandle"},
                        {2, "Invalid internal state", "InvalidInternalState"},
                        {3, "Invalid remote description", "InvalidRemoteDescription"},
                        {4, "Invalid local description", "InvalidLocalDescription"},
                        {5, "Invalid param", "InvalidParam"},
                        {6, "Unknwon exception", "UnknwonException"},
                        {7, "Unknown error", "UnknownWebrtcError"},
                        {8, "Unknown error", "UnknownWebrtcError"},
                        {4294967295u, "Unknown error", "UnknownWebrtcError"}};
  EXPECT_TRUE(from_status(0));
  for (const auto& c : cases) {
    auto r = from_status(c.status);
    ASSERT_FALSE(r) << c.status;
    EXPECT_EQ(r.error().display(), c.display);
    EXPECT_EQ(r.error().debug(), c.debug);
  }
  EXPECT_EQ(from_bool(0).error(), WebrtcError::InvalidInternalState);
  EXPECT_TRUE(from_bool(-1));
  EXPECT_EQ(WebrtcError(WebrtcError::CreatePcFailed).display(), "create peerconnection failed");
  EXPECT_EQ(WebrtcError(WebrtcError::InvalidString).display(), "Invalid C string");
  auto unknown = WebrtcError::unknown("Invalid param", "InvalidParam");
  EXPECT_EQ(unknown.display(), "Unknown error Invalid param");
  EXPECT_EQ(unknown.debug(), "Unknown(InvalidParam)");
}

// The reported length is the bytes of the faulty prefix: in "ab\xe2\x82x" the lead byte at index 2
// starts a three-byte sequence and 'x' breaks it after two bytes, while the same prefix at the end
// of the text is incomplete instead; a surrogate or overlong start counts one byte.
TEST(Utf8, FirstFaultWithItsLength) {
  struct Case {
    std::string bytes;
    const char* error;  // null: valid
  };
  const Case cases[] = {
      {"plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", nullptr},
      {"abc\xff", "invalid utf-8 sequence of 1 bytes from index 3"},
      {"ab\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"ab\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 2"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"\xf0\x9f\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
  };
  for (const auto& c : cases) {
    auto e = check_utf8(c.bytes);
    EXPECT_EQ(e ? e->display() : "valid", c.error ? c.error : "valid") << c.bytes;
  }
}

// The model starts with speaker volume 128, and a scripted status or BOOL of 0 makes the next call
// fail through the same mapping the error test checks.
TEST_F(Binding, ContextCallsMapStatusesAndBools) {
  EXPECT_EQ(ctx->speaker_volume().value(), 128u);
  ASSERT_TRUE(ctx->set_microphone_volume(200));
  EXPECT_EQ(ctx->microphone_volume().value(), 200u);
  mova_test_script("speaker_volume", 0, 1);
  EXPECT_EQ(ctx->speaker_volume().error(), WebrtcError::InvalidInternalState);
  mova_test_script("start_audio_dump", 5, 1);
  EXPECT_EQ(ctx->start_audio_dump().error().display(), "Invalid param");
  EXPECT_EQ(ctx->select_microphone("no such device").error(), WebrtcError::InvalidInternalState);
  ASSERT_TRUE(ctx->select_microphone("microphone-1"));
  ASSERT_TRUE(ctx->enable_speaker(false));
  EXPECT_EQ(ctx->speaker_is_enabled().value(), false);
  // The context's creation arguments reach the library unchanged, the environment text quoted.
  EXPECT_NE(calls().find("new_pc_context 1 0 'env' null 0\n"), std::string::npos) << calls();
}

// A null string handle and a text that fails the UTF-8 check both give InvalidString; the scripted
// texts' byte lengths are passed so the bad byte is kept.
TEST_F(Binding, ConnectionCallsAndTexts) {
  RtcPeerConnection pc = make_pc();
  auto offer = pc.create_offer(false);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->view().substr(0, 3), "v=0");
  EXPECT_EQ(offer->size_with_nul(), offer->view().size() + 1);

  mova_test_script("create_offer", 0, 1);
  EXPECT_EQ(pc.create_offer(false).error(), WebrtcError::InvalidString);
  mova_test_script_text("create_answer", "v=0\xff", 4);
  EXPECT_EQ(pc.create_answer().error(), WebrtcError::InvalidString);  // handle freed, see TearDown

  EXPECT_EQ(pc.video_svc_mode().value(), "");
  mova_test_script_text("VideoSVCMode", "L3T3", 4);
  EXPECT_EQ(pc.video_svc_mode().value(), "L3T3");

  // Text that is not JSON is no error: it gives an empty report, as RtcStats::parse does; only
  // invalid UTF-8 fails the call, and the following call gets the model's default report again.
  mova_test_script_text("get_stats", "{not json", 9);
  EXPECT_TRUE(pc.get_stats().value().empty());
  mova_test_script_text("get_stats", "[\xc3", 2);
  EXPECT_EQ(pc.get_stats().error(), WebrtcError::InvalidString);
  EXPECT_FALSE(pc.get_stats().value().empty());

  // Raw states 0 to 6 map one to one onto IceConnectionState; 7 is out of range and gives
  // UnknownWebrtcError.
  for (uint32_t s = 0; s <= 6; ++s) {
    mova_test_script("ice_connection_state", s, 1);
    EXPECT_EQ(static_cast<uint32_t>(pc.ice_connection_state().value()), s);
  }
  mova_test_script("ice_connection_state", 7, 1);
  EXPECT_EQ(pc.ice_connection_state().error(), WebrtcError::UnknownWebrtcError);

  // The scripted status 3 applies to one call only; the next call answers with the model's default
  // index 0.
  mova_test_script("VideoMindex", 3, 1);
  EXPECT_EQ(pc.video_mindex().error(), WebrtcError::InvalidRemoteDescription);
  EXPECT_EQ(pc.video_mindex().value(), 0);
  mova_test_clear_call_log();
  // In the call log an absent layer count appears as -1 and the BOOL arguments as 1 and 0.
  ASSERT_TRUE(pc.set_video_codec_layers(std::nullopt, true, false));
  ASSERT_TRUE(pc.set_volume(0.5f));
  EXPECT_EQ(calls(), fmt::format("set_video_codec_layers pc={0} -1 1 0\nset_volume pc={0} 0.5\n",
                                 pc.pc_id()));
  // The failed offer, the rejected answer and both get_stats texts are already freed; only the
  // first offer's handle is still alive.
  EXPECT_EQ(mova_test_created(MOVA_TEST_STRING), mova_test_released(MOVA_TEST_STRING) + 1)
      << "only the offer still holds its handle";
}

// Destroying the last connection must free the connection, then the context it kept alive, then
// the listener's reference, in that order.
TEST_F(Binding, LastConnectionReleasesConnectionThenContextThenListener) {
  std::optional<RtcPeerConnection> pc(make_pc());
  const uint64_t id = pc->pc_id();
  ctx.reset();  // the connection keeps the context alive
  mova_test_clear_call_log();
  pc.reset();
  EXPECT_EQ(calls(), fmt::format("destroy_pc pc={}\ndestroy_context\nrelease_ref_count\n", id));
  // Events queued before the release still reach the recorder before its destructor runs.
  mova_test_flush_events();
  // A sending connection's first event, then the release.
  EXPECT_EQ(events, (std::vector<std::string>{fmt::format("nn {} 1", id), "released"}));
}

// A refused listener and a failed connection each take a pc_id: the refused one takes base + 1,
// the failed one base + 2 as its call log shows, and the next connection gets base + 3.
TEST_F(Binding, FailedCreationsConsumePcIdsAndReleaseTheListenerOnce) {
  // pc_ids are process-wide: counted from a connection made here.
  const uint64_t base = make_pc().pc_id();
  mova_test_flush_events();
  events.clear();
  mova_test_script("new_peer_connection_listener", 0, 1);
  auto refused = ctx->create_peer_connection(std::make_unique<Recorder>(&events), 0, 0, 0, 1, "", "");
  EXPECT_EQ(refused.error(), WebrtcError::UnknownWebrtcError);
  // With no listener handle made, the recorder is destroyed inside the failing call, before it
  // returns.
  EXPECT_EQ(events, std::vector<std::string>{"released"});  // handler destroyed at once

  mova_test_script("create_peer_connection", 0, 1);
  mova_test_clear_call_log();
  auto failed = ctx->create_peer_connection(std::make_unique<Recorder>(&events), 1, 1, 0, 1, "a", "bc");
  EXPECT_EQ(failed.error(), WebrtcError::CreatePcFailed);
  EXPECT_EQ(calls(), fmt::format("new_peer_connection_listener\ncreate_peer_connection pc={} 1 1 0 1 "
                                 "'a' 'bc'\nrelease_ref_count\n",
                                 base + 2));
  // The listener made for the failed connection has its reference released, so none is left alive.
  EXPECT_EQ(mova_test_created(MOVA_TEST_LISTENER), mova_test_released(MOVA_TEST_LISTENER));

  RtcPeerConnection pc = make_pc();
  EXPECT_EQ(pc.pc_id(), base + 3);
}

// Callbacks with an out-of-range state, a null text or invalid UTF-8 are dropped with one error
// line each, naming the first bad argument: a null sdp_mid is reported before the bad candidate
// beside it.
TEST_F(Binding, ListenerCallbacksCheckTheirArguments) {
  RtcPeerConnection pc = make_pc();
  const uint32_t id = static_cast<uint32_t>(pc.pc_id());
  mova_test_emit_ice_state(id, 3);
  mova_test_emit_ice_state(id, 7);
  mova_test_emit_candidate(id, "c\xff", nullptr, 0, "u");
  mova_test_emit_candidate(id, "c\xff", "0", 0, "u");
  mova_test_emit_candidate(id, "c", "0", 0, "u\xe2\x82");
  mova_test_emit_candidate(id, nullptr, "0", 0, "u");
  mova_test_emit_candidate(id, "c", "0", 0, nullptr);
  mova_test_emit_candidate(id, "cand", "mid", -1, "ufrag");
  mova_test_emit_negotiation_needed(id, 9);
  mova_test_emit_media_source_ended(id);
  mova_test_flush_events();
  // The first "nn" line is the connection's own first event, before any emitted one.
  EXPECT_EQ(events, (std::vector<std::string>{fmt::format("nn {} 1", id),
                                              fmt::format("ice {} completed", id),
                                              fmt::format("cand {} cand mid -1 ufrag", id),
                                              fmt::format("nn {} 9", id),
                                              fmt::format("ended {}", id)}));
  const std::string t = "ERROR webrtc::peer_connection_listener ";
  EXPECT_EQ(mlog::testing::CaptureLog::get().take(),
            (std::vector<std::string>{
                t + "please check IceConnectionState", t + "sdp_mid is null",
                t + "sdp_candidate invalid utf-8 sequence of 1 bytes from index 1",
                t + "user_name_fragment incomplete utf-8 byte sequence from index 1",
                t + "sdp_candidate is null", t + "user_name_fragment is null"}));
}

// The count of 3 is the test's own reference plus one for each of a and b; after the scope, with
// the connection gone as well, only the test's reference is left.
TEST_F(Binding, MediaObjectsHoldOneReferenceEach) {
  void* source = mova_test_new_media_object();
  {
    RtcObject a = RtcObject::adopt(source);
    RtcObject b = a.clone();
    EXPECT_EQ(mova_test_ref_count(source), 3);
    EXPECT_TRUE(a == b);
    RtcPeerConnection pc = make_pc();
    EXPECT_TRUE(pc.add_video_source(a));
  }
  EXPECT_EQ(mova_test_ref_count(source), 1);
  release_ref_count(source);
}

// An empty user id is accepted and stored empty; an id with an inner NUL is refused, leaves the
// stored id as it was and logs one error.
TEST(QlogUserId, NulByteIsRefusedAndLogged) {
  mlog::testing::CaptureLog::get().take();
  ASSERT_TRUE(mlog::qlog_set_user_id(""));
  char buf[64] = "x";
  EXPECT_EQ(mova_test_user_id(buf, sizeof buf), 0u);
  ASSERT_TRUE(mlog::qlog_set_user_id("client-7"));
  EXPECT_EQ(mlog::qlog_set_user_id(std::string_view("a\0b", 3)).error(), WebrtcError::InvalidString);
  mova_test_user_id(buf, sizeof buf);
  EXPECT_STREQ(buf, "client-7");
  auto lines = mlog::testing::CaptureLog::get().take();
  ASSERT_EQ(lines.size(), 1u);
  // The explicit length keeps the NUL byte inside the expected log line.
  EXPECT_EQ(lines[0], std::string("ERROR webrtc::qlog to_cstring(a\0b) is failure", 45));
}

}  // namespace
}  // namespace webrtc
