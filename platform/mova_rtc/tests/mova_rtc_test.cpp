// The media-library model driven through its C interface, as a C caller would.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/mova_rtc/mova_rtc.h"
#include "platform/mova_rtc/mova_rtc_test_control.h"
#include "platform/mova_rtc/qlog_logger.h"

#include <fmt/format.h>

namespace {

// Collects each listener callback as a short string in arrival order, so a test can compare a
// whole event sequence at once; `released` is set only by the release callback.
struct Events {
  std::vector<std::string> seen;
  std::atomic<bool> released{false};
};

// Each callback casts the user pointer back to the Events that SetUp passed to
// new_peer_connection_listener and appends one line; for example, id 1 gives "nn 1".
void on_nn(uint32_t id, void* u) { static_cast<Events*>(u)->seen.push_back("nn " + std::to_string(id)); }
void on_ice(uint32_t s, void* u) { static_cast<Events*>(u)->seen.push_back("ice " + std::to_string(s)); }
// Only the first 10 characters of the candidate are kept, which is exactly "candidate:", so the
// varying rest stays out of the comparison; the fourth argument is ignored.
void on_cand(const char* c, const char* mid, int32_t idx, const char*, void* u) {
  static_cast<Events*>(u)->seen.push_back(std::string("cand ") + mid + " " + std::to_string(idx) +
                                          " " + std::string(c).substr(0, 10));
}
void on_ended(void* u) { static_cast<Events*>(u)->seen.push_back("ended"); }
void on_release(void* u) { static_cast<Events*>(u)->released = true; }

// Copies the model's recorded fault text into a 4096-byte buffer; the tests that end cleanly
// expect it to be empty, while MisuseIsRecordedAsFaults searches it for messages.
std::string faults() {
  char buf[4096];
  mova_test_faults(buf, sizeof buf);
  return buf;
}

// Counts non-overlapping occurrences, because the search resumes after each match: "aaaa" holds
// "aa" twice, not three times.
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

struct MovaRtcModel : ::testing::Test {
  // The model is reset first so that counters, faults and scripts from an earlier test don't carry
  // over; the listener delivers every callback into this fixture's events.
  void SetUp() override {
    mova_test_reset();
    ctx = new_pc_context(0, 0, "", 0, nullptr, 0);
    listener = new_peer_connection_listener(on_nn, on_ice, on_cand, on_ended, on_release, &events);
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(listener, nullptr);
  }
  // The two name strings and their lengths are fixed, so only the kind, mode, screen flag and
  // pc_id vary; pc_id is the number the mova_test_* calls use to address this connection.
  mova_pc make_pc(uint8_t kind_flag, uint32_t kind_code, uint32_t pc_id, uint8_t video_mode = 0,
                  uint8_t screen = 0) {
    return create_peer_connection(ctx, listener, kind_flag, kind_code, video_mode, screen, "a", 1,
                                  "b", 1, pc_id);
  }
  // Order matters here. The connection goes before the context, since destroying a context while
  // connections exist is recorded as a fault. The final flush delivers the queued callbacks,
  // including the release one.
  void finish(mova_pc pc) {
    destroy_pc(pc);
    release_ref_count(listener);
    destroy_context(ctx);
    mova_test_flush_events();
  }
  Events events;
  mova_ctx ctx = nullptr;
  mova_listener listener = nullptr;
};

TEST_F(MovaRtcModel, OfferAnswerExchangeGathersCandidatesAndMakesEarlierNegotiationStale) {
  mova_pc pub = make_pc(1, 1, 7);  // screen publication: video and audio
  ASSERT_NE(pub, nullptr);
  ASSERT_EQ(restart_ice(pub), 0u);
  // Events are compared only after a flush, so that every queued callback has been delivered.
  mova_test_flush_events();
  ASSERT_EQ(events.seen, (std::vector<std::string>{"nn 1", "nn 2"}));
  EXPECT_EQ(negotiation_needed(pub, 1), 0) << "not the newest";
  EXPECT_EQ(negotiation_needed(pub, 2), 1);

  // The returned mova_str is copied into a std::string and destroyed right away, so the SDP stays
  // usable after the handle is gone.
  mova_str offer = create_offer(pub, 0);
  std::string sdp = c_str(offer);
  destroy_str(offer);
  // rfind at position 0 matches only a prefix, so this checks that the offer starts with the
  // version line.
  EXPECT_EQ(sdp.rfind("v=0\r\n", 0), 0u);
  EXPECT_EQ(count_of(sdp, "\r\nm="), 2);
  EXPECT_EQ(count_of(sdp, "a=mid:"), 2);
  EXPECT_EQ(set_local_description(pub, 0, sdp.c_str()), 0u);
  // The offer is fed back as the remote answer, which makes a loopback exchange; throughout these
  // tests the type argument is 0 with offers and 2 with answers.
  EXPECT_EQ(set_remote_description(pub, 2, sdp.c_str()), 0u);
  mova_test_flush_events();
  EXPECT_EQ(negotiation_needed(pub, 2), 0) << "a completed exchange settles earlier events";
  EXPECT_EQ(ice_connection_state(pub), 2u);
  // The expected order after the flush is: both negotiation events, one candidate each for mids 0
  // and 1 at indices 0 and 1, then ICE states 1 and 2, the last of which matches
  // ice_connection_state.
  std::vector<std::string> expected{"nn 1", "nn 2", "cand 0 0 candidate:", "cand 1 1 candidate:",
                                    "ice 1", "ice 2"};
  EXPECT_EQ(events.seen, expected);
  int32_t mindex = -1;
  EXPECT_EQ(VideoMindex(pub, &mindex), 0u);
  EXPECT_EQ(mindex, 0);

  // Bad input after a finished exchange. The test expects status 3 for unparseable remote text and
  // 4 for empty local text, and the empty faults check below shows that neither counts as misuse.
  EXPECT_EQ(set_remote_description(pub, 2, "garbage"), 3u);
  EXPECT_EQ(set_local_description(pub, 0, ""), 4u);
  finish(pub);
  EXPECT_TRUE(events.released);
  EXPECT_EQ(faults(), "");
}

TEST_F(MovaRtcModel, MisuseIsRecordedAsFaults) {
  // Each call below is deliberate misuse; every call still returns, and the model records a fault
  // text for each kind instead of failing the test.
  mova_pc pc = make_pc(0, 0, 2);
  destroy_context(ctx);  // before its connection
  std::thread([&] { ice_connection_state(pc); }).join();  // second thread
  ice_connection_state(pc);
  destroy_pc(pc);
  destroy_pc(pc);
  release_ref_count(listener);
  mova_test_flush_events();
  std::string f = faults();
  EXPECT_NE(f.find("destroy_context: connections still exist"), std::string::npos) << f;
  EXPECT_NE(f.find("called on a second thread"), std::string::npos) << f;
  EXPECT_NE(f.find("destroy_pc: peer connection handle not live"), std::string::npos) << f;
  // Even after this misuse, releasing the listener leaves no listener alive.
  EXPECT_EQ(mova_test_live(MOVA_TEST_LISTENER), 0u);
}

TEST_F(MovaRtcModel, AudioDumpWritesIntoTheFolderSet) {
  // The random seed and the fixture's address make the folder name unlikely to clash with another
  // run.
  auto dir = std::filesystem::temp_directory_path() /
             ("mova_dump_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
              std::to_string(reinterpret_cast<uintptr_t>(this)));
  std::filesystem::create_directories(dir);
  // The expected statuses are 2 for starting before a folder is set and for resuming while not
  // paused, and 0 for each other call.
  EXPECT_EQ(start_audio_dump(ctx), 2u) << "no folder yet";
  std::string d = dir.string();
  ASSERT_EQ(set_audio_dump_dir(ctx, d.data(), static_cast<uint32_t>(d.size())), 0u);
  EXPECT_EQ(start_audio_dump(ctx), 0u);
  EXPECT_EQ(resume_audio_dump(ctx), 2u);
  EXPECT_EQ(pause_audio_dump(ctx), 0u);
  EXPECT_EQ(resume_audio_dump(ctx), 0u);
  EXPECT_EQ(stop_audio_dump(ctx), 0u);
  std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(dir), {});
  ASSERT_EQ(files.size(), 1u);
  std::ifstream in(files[0]);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  // The dump file gets one line per successful call, so neither rejected call appears in it.
  EXPECT_EQ(all, "start_audio_dump\npause_audio_dump\nresume_audio_dump\nstop_audio_dump\n");
  std::filesystem::remove_all(dir);
  // No connection was made, so the listener and context are released directly rather than through
  // finish.
  release_ref_count(listener);
  destroy_context(ctx);
  mova_test_flush_events();
  EXPECT_EQ(faults(), "");
}

}  // namespace

namespace {

// Turns model-allocated text into a std::string and frees it; null becomes "(null)" so that a
// missing result can be compared like text.
std::string take(char* text) {
  std::string s = text ? text : "(null)";
  mova_test_free_text(text);
  return s;
}

TEST(MovaRtcRemoteDescriptions, OfferAndAnswerAsAServerWritesThem) {
  // With both flags set, the offer puts audio at mid 0 before video at mid 1 in one BUNDLE group,
  // and each section is send-only with its own ICE credentials and fingerprint.
  std::string av = take(mova_test_make_remote_offer(1, 1));
  EXPECT_EQ(av.rfind("v=0\r\n", 0), 0u);
  EXPECT_NE(av.find("a=group:BUNDLE 0 1\r\n"), std::string::npos);
  EXPECT_LT(av.find("m=audio"), av.find("a=mid:0"));
  EXPECT_LT(av.find("a=mid:0"), av.find("m=video"));
  EXPECT_LT(av.find("m=video"), av.find("a=mid:1"));
  EXPECT_EQ(count_of(av, "a=sendonly"), 2);
  EXPECT_EQ(count_of(av, "a=ice-ufrag:"), 2);
  EXPECT_EQ(count_of(av, "a=ice-pwd:"), 2);
  EXPECT_EQ(count_of(av, "a=fingerprint:sha-256 "), 2);
  // With the first flag cleared, only the video section remains, and it takes mid 0.
  std::string video = take(mova_test_make_remote_offer(0, 1));
  EXPECT_EQ(count_of(video, "\r\nm="), 1);
  EXPECT_NE(video.find("m=video"), std::string::npos);
  EXPECT_NE(video.find("a=mid:0"), std::string::npos);

  // A local description with three sections and mids v, a and r; the answer keeps the mids in the
  // same order.
  std::string local =
      "v=0\r\ns=-\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:v\r\na=sendonly\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:a\r\na=sendrecv\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:r\r\na=recvonly\r\n";
  std::string answer = take(mova_test_make_remote_answer(local.c_str()));
  EXPECT_NE(answer.find("a=group:BUNDLE v a r\r\n"), std::string::npos);
  EXPECT_LT(answer.find("a=mid:v"), answer.find("m=audio"));
  // The test expects recvonly for both the sendonly and the sendrecv section, and sendonly for the
  // recvonly one.
  EXPECT_EQ(count_of(answer, "a=recvonly"), 2);
  EXPECT_LT(answer.find("a=mid:r"), answer.find("a=sendonly"));
  EXPECT_EQ(count_of(answer, "a=fingerprint:sha-256 "), 3);
  // Text with no version line and a null pointer both yield no answer.
  EXPECT_EQ(take(mova_test_make_remote_answer("m=audio")), "(null)");
  EXPECT_EQ(take(mova_test_make_remote_answer(nullptr)), "(null)");
}

}  // namespace

namespace {

// EXPECT rather than ASSERT lets a bad report print its text and still return whatever was parsed,
// so the test can go on.
Json::Value parse(const std::string& text) {
  Json::Value v;
  std::string err;
  std::unique_ptr<Json::CharReader> r(Json::CharReaderBuilder().newCharReader());
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &err)) << err << "\n" << text;
  return v;
}

// Overload for mova_str handles: it copies the text and then destroys the handle, and null gives
// "(null)".
std::string take(mova_str s) {
  std::string text = s ? c_str(s) : "(null)";
  if (s) destroy_str(s);
  return text;
}

Json::Value stats(mova_pc pc) { return parse(take(get_stats(pc))); }

// Keeps the report's order; an empty `kind` matches entries of any kind.
std::vector<Json::Value> of_type(const Json::Value& report, const std::string& type,
                                 const std::string& kind = "") {
  std::vector<Json::Value> out;
  for (const auto& e : report)
    if (e["type"] == type && (kind.empty() || e["kind"] == kind)) out.push_back(e);
  return out;
}

// The descriptions of a publication (its offer, a server's answer) or of a
// receiver (a server's offer of audio and video, its answer).
void exchange(mova_pc pc, bool publication) {
  // An ASSERT in this void helper returns only from the helper, so a failing step leaves the
  // caller's test running on a half-negotiated connection.
  if (publication) {
    std::string offer = take(create_offer(pc, 0));
    ASSERT_EQ(set_local_description(pc, 0, offer.c_str()), 0u);
    char* answer = mova_test_make_remote_answer(offer.c_str());
    ASSERT_EQ(set_remote_description(pc, 2, answer), 0u);
    mova_test_free_text(answer);
  } else {
    // On the receiver side the model builds a server offer of audio and video, and the connection
    // answers it.
    char* offer = mova_test_make_remote_offer(1, 1);
    ASSERT_EQ(set_remote_description(pc, 0, offer), 0u);
    mova_test_free_text(offer);
    std::string answer = take(create_answer(pc));
    ASSERT_EQ(set_local_description(pc, 2, answer.c_str()), 0u);
  }
  // Flushes so that the events from the exchange are delivered before the caller reads statistics.
  mova_test_flush_events();
}

// Freezes the model's clock so that counters move only on mova_test_clock_step; keep and object
// record handles for TearDown to release.
struct Statistics : MovaRtcModel {
  void SetUp() override {
    MovaRtcModel::SetUp();
    mova_test_clock_freeze();
  }
  // Connections and objects go before the listener and the context, the same order finish keeps;
  // the clock resumes before faults are checked so the next test starts unfrozen.
  void TearDown() override {
    for (mova_pc pc : pcs) destroy_pc(pc);
    for (void* o : objects) release_ref_count(o);
    release_ref_count(listener);
    destroy_context(ctx);
    mova_test_flush_events();
    mova_test_clock_resume();
    EXPECT_EQ(faults(), "");
  }
  mova_pc keep(mova_pc pc) {
    pcs.push_back(pc);
    return pc;
  }
  void* object(void* o) {
    objects.push_back(o);
    return o;
  }
  std::vector<mova_pc> pcs;
  std::vector<void*> objects;
};

TEST_F(Statistics, CountersAdvanceByTheSetRatesOnASteppedClock) {
  mova_pc cam = keep(make_pc(0, 3, 11));
  // Rates, loss and limitation are set by pc_id 11 before the exchange, so every report taken
  // afterwards already uses them.
  mova_test_set_stats_rates(11, 10000, 100);
  mova_test_set_loss(11, 0.25);
  mova_test_set_quality_limitation(11, "bandwidth");
  ASSERT_EQ(add_video_source(cam, object(mova_test_new_media_object())), 0u);
  // With these layers the test expects three encodings, q, h and f, with h inactive.
  ASSERT_EQ(set_video_codec_layers(cam, 1, 0, -1), 0u);
  exchange(cam, true);
  Json::Value before = stats(cam);
  // A step of 2000 at rates 10000 and 100 moves each encoding by 20000 bytes and 200 packets and
  // its timestamp by 2000000; the inactive one moves too.
  mova_test_clock_step(2000);
  Json::Value after = stats(cam);

  auto out0 = of_type(before, "outbound-rtp", "video"), out1 = of_type(after, "outbound-rtp", "video");
  ASSERT_EQ(out1.size(), 3u) << "one entry per simulcast encoding";
  const char* rids[] = {"q", "h", "f"};
  const bool active[] = {true, false, true};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out1[i]["rid"].asString(), rids[i]);
    EXPECT_EQ(out1[i]["active"].asBool(), active[i]) << rids[i];
    EXPECT_EQ(out1[i]["bytesSent"].asUInt64() - out0[i]["bytesSent"].asUInt64(), 20000u);
    EXPECT_EQ(out1[i]["packetsSent"].asUInt64() - out0[i]["packetsSent"].asUInt64(), 200u);
    EXPECT_EQ(out1[i]["timestamp"].asUInt64() - out0[i]["timestamp"].asUInt64(), 2000000u);
    EXPECT_EQ(out1[i]["qualityLimitationReason"].asString(), "bandwidth");
    EXPECT_GT(out1[i]["qualityLimitationDurations"]["bandwidth"].asDouble(), 0.0);
    EXPECT_FALSE(out1[i].isMember("scalabilityMode"));
  }
  auto remote = of_type(after, "remote-inbound-rtp");
  ASSERT_EQ(remote.size(), 3u);
  const uint64_t packets = out1[0]["packetsSent"].asUInt64();
  // A loss of 0.25 gives a quarter of the packets sent, by integer division, so 200 packets would
  // report 50 lost.
  EXPECT_EQ(remote[0]["packetsLost"].asUInt64(), packets / 4);
  EXPECT_DOUBLE_EQ(remote[0]["fractionLost"].asDouble(), 0.25);
  // The outbound entry and its remote-inbound entry point at each other through localId and
  // remoteId.
  EXPECT_EQ(remote[0]["localId"], out1[0]["id"]);
  EXPECT_EQ(out1[0]["remoteId"], remote[0]["id"]);

  auto transport = of_type(after, "transport");
  ASSERT_EQ(transport.size(), 1u);
  EXPECT_EQ(transport[0]["selectedCandidatePairId"].asString(), "CP01");
  bool selected_pair = false;
  for (const auto& p : of_type(after, "candidate-pair")) selected_pair |= p["id"] == "CP01";
  EXPECT_TRUE(selected_pair);
  // The loop checks only that each of these entry types appears at least once.
  for (const char* skipped : {"codec", "certificate", "local-candidate", "remote-candidate",
                              "peer-connection"})
    EXPECT_FALSE(of_type(after, skipped).empty()) << skipped;

  // At 10000 bytes per 1000 steps, 10,000,000,000 steps add 100,000,000,000 bytes, far past
  // 0xffffffff; the outbound counter is expected above that limit while the transport counters
  // stay at or below it.
  mova_test_clock_step(10'000'000'000ull);  // long enough to pass 32 bits at this rate
  Json::Value later = stats(cam);
  EXPECT_GT(of_type(later, "outbound-rtp")[0]["bytesSent"].asUInt64(), 0xffffffffull);
  for (const char* counter : {"packetsSent", "packetsReceived", "bytesSent", "bytesReceived"})
    EXPECT_LE(of_type(later, "transport")[0][counter].asUInt64(), 0xffffffffull) << counter;
}

TEST_F(Statistics, EntriesFollowTheMediaAndOptionalMembersTheScript) {
  mova_pc mic = keep(make_pc(1, 0, 21));
  mova_pc svc = keep(make_pc(0, 3, 22, 1));
  mova_pc rx = keep(make_pc(0, 0, 23));
  exchange(mic, true);
  exchange(svc, true);
  exchange(rx, false);
  // Before open_microphone or add_video_source, a publication reports no outbound-rtp or
  // media-source entries.
  EXPECT_TRUE(of_type(stats(mic), "outbound-rtp").empty()) << "no source yet";
  EXPECT_TRUE(of_type(stats(mic), "media-source").empty());
  EXPECT_TRUE(of_type(stats(svc), "outbound-rtp").empty());
  ASSERT_EQ(open_microphone(mic), 0u);
  ASSERT_EQ(add_video_source(svc, object(mova_test_new_media_object())), 0u);
  mova_test_clock_step(1000);

  Json::Value m = stats(mic);
  ASSERT_EQ(of_type(m, "outbound-rtp", "audio").size(), 1u);
  ASSERT_EQ(of_type(m, "media-source", "audio").size(), 1u);
  EXPECT_EQ(of_type(m, "remote-inbound-rtp").size(), 1u);
  EXPECT_TRUE(of_type(m, "media-source", "audio")[0].isMember("echoReturnLoss"));

  auto v = of_type(stats(svc), "outbound-rtp", "video");
  // In SVC mode there is a single encoding, reported with scalabilityMode L3T3, with no rid and
  // with an RTX SSRC.
  ASSERT_EQ(v.size(), 1u) << "one encoding in SVC";
  EXPECT_EQ(v[0]["scalabilityMode"].asString(), "L3T3");
  EXPECT_FALSE(v[0].isMember("rid"));
  EXPECT_TRUE(v[0].isMember("rtxSsrc"));

  Json::Value r = stats(rx);
  ASSERT_EQ(of_type(r, "inbound-rtp", "audio").size(), 1u);
  ASSERT_EQ(of_type(r, "inbound-rtp", "video").size(), 1u);
  // The receiver reports inbound audio and video, one remote-outbound entry for each, and nothing
  // outbound.
  EXPECT_EQ(of_type(r, "remote-outbound-rtp").size(), 2u);
  EXPECT_TRUE(of_type(r, "outbound-rtp").empty());
  EXPECT_TRUE(of_type(r, "inbound-rtp", "video")[0].isMember("jitterBufferTargetDelay"));

  // A value of 0 turns off optional members on all three connections; the checks that follow show
  // which members are dropped and which stay required.
  for (uint32_t id : {21u, 22u, 23u}) mova_test_set_optional_stats(id, 0);
  EXPECT_FALSE(of_type(stats(mic), "media-source", "audio")[0].isMember("echoReturnLoss"));
  EXPECT_FALSE(of_type(stats(mic), "remote-inbound-rtp")[0].isMember("packetsReceived"));
  EXPECT_FALSE(of_type(stats(svc), "outbound-rtp")[0].isMember("rtxSsrc"));
  EXPECT_EQ(of_type(stats(svc), "outbound-rtp")[0]["scalabilityMode"].asString(), "L3T3")
      << "the encoding's mode is not optional in SVC";
  Json::Value r2 = stats(rx);
  EXPECT_FALSE(of_type(r2, "inbound-rtp", "video")[0].isMember("jitterBufferTargetDelay"));
  EXPECT_TRUE(of_type(r2, "inbound-rtp", "audio")[0].isMember("jitterBufferTargetDelay"))
      << "required for audio";
  EXPECT_FALSE(of_type(r2, "remote-outbound-rtp")[0].isMember("roundTripTime"));
}

TEST_F(Statistics, DesktopFramesFeedTheMediaSourceEntry) {
  mova_pc screen = keep(make_pc(1, 1, 31, 0, 1));
  void* source = object(mova_test_new_desktop_source());
  ASSERT_EQ(add_desktop_source(screen, source), 0u);
  // Each of the five 640x360 frames is accepted (return 1); the media-source entry counts them and
  // takes their size, and the size also reaches the outbound frameWidth.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(mova_test_push_desktop_frame(source, 640, 360), 1);
  auto ms = of_type(stats(screen), "media-source", "video");
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0]["frames"].asUInt(), 5u);
  EXPECT_EQ(ms[0]["width"].asUInt(), 640u);
  EXPECT_EQ(ms[0]["height"].asUInt(), 360u);
  EXPECT_EQ(of_type(stats(screen), "outbound-rtp", "video")[0]["frameWidth"].asUInt(), 640u);
}

TEST_F(Statistics, FixedReportTextsAreQueuedPerConnection) {
  mova_pc a = keep(make_pc(0, 0, 41));
  mova_pc b = keep(make_pc(0, 0, 42));
  // Scripted texts form a queue per connection: each get_stats call on 41 returns the next text
  // until the queue is empty, and then the generated report resumes.
  mova_test_script_pc_text(41, "get_stats", "[1]", 3);
  mova_test_script_pc_text(41, "get_stats", "[\xc3", 2);
  // Connection 42 is scripted to return null once; the calls below show that this does not touch
  // connection 41's queue.
  mova_test_script_pc(42, "get_stats", 0, 1);
  EXPECT_EQ(take(get_stats(b)), "(null)");
  EXPECT_EQ(take(get_stats(a)), "[1]");
  EXPECT_EQ(take(get_stats(a)), "[\xc3");
  EXPECT_EQ(take(get_stats(a)).substr(0, 2), "[{");
  EXPECT_EQ(take(get_stats(b)).substr(0, 2), "[{");
}

// The call times are taken on the steady clock, not on the frozen test clock,
// and belong to the named import of the named connection only.
TEST_F(Statistics, CallTimesAreThoseOfTheConnectionsCallsOfTheImport) {
  mova_pc a = keep(make_pc(0, 0, 43));
  mova_pc b = keep(make_pc(0, 0, 44));
  auto now_ns = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  // Call times come from the steady clock, so they must fall between readings taken here.
  const int64_t before = now_ns();
  take(get_stats(a));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  take(get_stats(b));
  take(get_stats(a));
  const int64_t after = now_ns();
  int64_t at[4] = {};
  // Only connection 43's two calls are logged under it; with a cap of 4 both times are written, in
  // call order.
  ASSERT_EQ(mova_test_pc_call_times(43, "get_stats", at, 4), 2u);
  EXPECT_LE(before, at[0]);
  // 20 ms is 20,000,000 ns; the call on connection 44 in between is not counted for 43.
  EXPECT_GE(at[1] - at[0], 20'000'000) << "the sleep lies between them";
  EXPECT_LE(at[1], after);
  // A null buffer with a cap of 0 still returns the count.
  EXPECT_EQ(mova_test_pc_call_times(44, "get_stats", nullptr, 0), 1u);
  EXPECT_EQ(mova_test_pc_call_times(43, "get_stat", at, 4), 0u) << "a whole name only";
  EXPECT_EQ(mova_test_pc_call_times(4, "get_stats", at, 4), 0u) << "a whole pc_id only";
  int64_t one = 0;
  // The return is the full count even when the cap limits what is written, so only the first time
  // is stored.
  EXPECT_EQ(mova_test_pc_call_times(43, "get_stats", &one, 1), 2u) << "the count past `cap`";
  EXPECT_EQ(one, at[0]);
  // Clearing the call log leaves no times for any connection.
  mova_test_clear_call_log();
  EXPECT_EQ(mova_test_pc_call_times(43, "get_stats", at, 4), 0u);
}

TEST(QlogLogger, RecordsReachTheLogShippingWithTheirPlace) {
  // The reset empties the log shipping before any records are made.
  mova_test_reset();
  {
    // Each logger ships one line when it goes out of scope: the level, the line number, the file,
    // the function, a colon and then the text.
    qlog::logger log(1, "top/orvo_sdk/src/orvo_sdk_conference", 477, "GetUser");
    fmt::format_to_n(log.buffer(), qlog::detail::log_msg::kMaxText, "Can't find user {} in users_ map", 5);
  }
  {
    qlog::logger log(3, "top/win/x", 9, "Make");
    log.fmt_format("fixed text");
  }
  {
    // Formatted to the limit, with no terminator of its own.
    qlog::logger log(2, "p", 1, "f");
    // The expectation below shows that a 5000-character text written through the buffer, like the
    // 3000-character one passed to fmt_format in the next block, keeps only 1024 characters.
    fmt::format_to_n(log.buffer(), qlog::detail::log_msg::kMaxText, "{}", std::string(5000, 'x'));
  }
  {
    qlog::logger log(4, "p", 2, "g");
    log.fmt_format(std::string(3000, 'y').c_str());
  }
  std::string shipped(16384, '\0');
  // The reported length is capped at one below the buffer size, so resize never reaches past the
  // 16384 bytes handed over.
  shipped.resize(std::min(mova_test_kesto_log(shipped.data(), shipped.size()), shipped.size() - 1));
  EXPECT_EQ(shipped, "1 477 top/orvo_sdk/src/orvo_sdk_conference GetUser: Can't find user 5 in users_ map\n"
                     "3 9 top/win/x Make: fixed text\n"
                     "2 1 p f: " + std::string(1024, 'x') + "\n"
                     "4 2 p g: " + std::string(1024, 'y') + "\n");
}

}  // namespace
