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

namespace {

struct Events {
  std::vector<std::string> seen;
  std::atomic<bool> released{false};
};

void on_nn(uint32_t id, void* u) { static_cast<Events*>(u)->seen.push_back("nn " + std::to_string(id)); }
void on_ice(uint32_t s, void* u) { static_cast<Events*>(u)->seen.push_back("ice " + std::to_string(s)); }
void on_cand(const char* c, const char* mid, int32_t idx, const char*, void* u) {
  static_cast<Events*>(u)->seen.push_back(std::string("cand ") + mid + " " + std::to_string(idx) +
                                          " " + std::string(c).substr(0, 10));
}
void on_ended(void* u) { static_cast<Events*>(u)->seen.push_back("ended"); }
void on_release(void* u) { static_cast<Events*>(u)->released = true; }

std::string faults() {
  char buf[4096];
  mova_test_faults(buf, sizeof buf);
  return buf;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

struct MovaRtcModel : ::testing::Test {
  void SetUp() override {
    mova_test_reset();
    ctx = new_pc_context(0, 0, "", 0, nullptr, 0);
    listener = new_peer_connection_listener(on_nn, on_ice, on_cand, on_ended, on_release, &events);
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(listener, nullptr);
  }
  mova_pc make_pc(uint8_t kind_flag, uint32_t kind_code, uint32_t pc_id) {
    return create_peer_connection(ctx, listener, kind_flag, kind_code, 0, 0, "a", 1, "b", 1, pc_id);
  }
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
  mova_test_flush_events();
  ASSERT_EQ(events.seen, (std::vector<std::string>{"nn 1", "nn 2"}));
  EXPECT_EQ(negotiation_needed(pub, 1), 0) << "not the newest";
  EXPECT_EQ(negotiation_needed(pub, 2), 1);

  mova_str offer = create_offer(pub, 0);
  std::string sdp = c_str(offer);
  destroy_str(offer);
  EXPECT_EQ(sdp.rfind("v=0\r\n", 0), 0u);
  EXPECT_EQ(count_of(sdp, "\r\nm="), 2);
  EXPECT_EQ(count_of(sdp, "a=mid:"), 2);
  EXPECT_EQ(set_local_description(pub, 0, sdp.c_str()), 0u);
  EXPECT_EQ(set_remote_description(pub, 2, sdp.c_str()), 0u);
  mova_test_flush_events();
  EXPECT_EQ(negotiation_needed(pub, 2), 0) << "a completed exchange settles earlier events";
  EXPECT_EQ(ice_connection_state(pub), 2u);
  std::vector<std::string> expected{"nn 1", "nn 2", "cand 0 0 candidate:", "cand 1 1 candidate:",
                                    "ice 1", "ice 2"};
  EXPECT_EQ(events.seen, expected);
  int32_t mindex = -1;
  EXPECT_EQ(VideoMindex(pub, &mindex), 0u);
  EXPECT_EQ(mindex, 0);

  EXPECT_EQ(set_remote_description(pub, 2, "garbage"), 3u);
  EXPECT_EQ(set_local_description(pub, 0, ""), 4u);
  finish(pub);
  EXPECT_TRUE(events.released);
  EXPECT_EQ(faults(), "");
}

TEST_F(MovaRtcModel, StatisticsReportIsJsonWhoseCountersGrow) {
  mova_pc pub = make_pc(0, 3, 1);
  void* source = mova_test_new_media_object();
  ASSERT_EQ(add_video_source(pub, source), 0u);
  release_ref_count(source);
  auto read = [&] {
    mova_str s = get_stats(pub);
    Json::Value v;
    std::string err;
    std::unique_ptr<Json::CharReader> r(Json::CharReaderBuilder().newCharReader());
    std::string text = c_str(s);
    destroy_str(s);
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &err)) << err;
    for (const auto& e : v)
      if (e["type"] == "outbound-rtp") return e["bytesSent"].asUInt64();
    ADD_FAILURE() << "no outbound-rtp entry";
    return uint64_t{0};
  };
  uint64_t first = read();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_GT(read(), first);
  finish(pub);
}

TEST_F(MovaRtcModel, MisuseIsRecordedAsFaults) {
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
  EXPECT_EQ(mova_test_live(MOVA_TEST_LISTENER), 0u);
}

TEST_F(MovaRtcModel, AudioDumpWritesIntoTheFolderSet) {
  auto dir = std::filesystem::temp_directory_path() /
             ("mova_dump_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
              std::to_string(reinterpret_cast<uintptr_t>(this)));
  std::filesystem::create_directories(dir);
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
  EXPECT_EQ(all, "start_audio_dump\npause_audio_dump\nresume_audio_dump\nstop_audio_dump\n");
  std::filesystem::remove_all(dir);
  release_ref_count(listener);
  destroy_context(ctx);
  mova_test_flush_events();
  EXPECT_EQ(faults(), "");
}

}  // namespace

namespace {

std::string take(char* text) {
  std::string s = text ? text : "(null)";
  mova_test_free_text(text);
  return s;
}

TEST(MovaRtcRemoteDescriptions, OfferAndAnswerAsAServerWritesThem) {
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
  std::string video = take(mova_test_make_remote_offer(0, 1));
  EXPECT_EQ(count_of(video, "\r\nm="), 1);
  EXPECT_NE(video.find("m=video"), std::string::npos);
  EXPECT_NE(video.find("a=mid:0"), std::string::npos);

  std::string local =
      "v=0\r\ns=-\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:v\r\na=sendonly\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:a\r\na=sendrecv\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:r\r\na=recvonly\r\n";
  std::string answer = take(mova_test_make_remote_answer(local.c_str()));
  EXPECT_NE(answer.find("a=group:BUNDLE v a r\r\n"), std::string::npos);
  EXPECT_LT(answer.find("a=mid:v"), answer.find("m=audio"));
  EXPECT_EQ(count_of(answer, "a=recvonly"), 2);
  EXPECT_LT(answer.find("a=mid:r"), answer.find("a=sendonly"));
  EXPECT_EQ(count_of(answer, "a=fingerprint:sha-256 "), 3);
  EXPECT_EQ(take(mova_test_make_remote_answer("m=audio")), "(null)");
  EXPECT_EQ(take(mova_test_make_remote_answer(nullptr)), "(null)");
}

}  // namespace
