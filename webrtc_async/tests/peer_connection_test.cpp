// Peer-connection operations against the media-library model, with the
// connection's events coming through the event bridge.
#include <gtest/gtest.h>

// g++ 12 misreads asio's coroutine-frame allocation after inlining a large
// coroutine lambda as a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <thread>

#include "platform/mova_rtc/mova_rtc.h"
#include "runner/channel.h"
#include "runner/tests/run_async.h"
#include "webrtc_async/listener.h"
#include "webrtc_async/peer_connection_context.h"
#include "webrtc_async/tests/model.h"

namespace webrtc_async {
namespace {

using runner::testing::run_async;
using testing::all_released;
using testing::calls;
using testing::faults;
using testing::IgnoreEvents;
using webrtc::IceConnectionState;
using webrtc::RtcObject;
using webrtc::WebrtcError;

// Forwards the negotiation-needed ids and ICE states to the test.
struct Forward : PcEventHandler {
  explicit Forward(runner::Sender<std::string> tx) : tx(std::move(tx)) {}
  // Only the id is forwarded, as "nn <id>", so the test can match each event against the ids it
  // later passes to negotiation_needed.
  asio::awaitable<void> on_negotiation_needed(uint64_t, uint32_t id) override {
    tx.send("nn " + std::to_string(id));
    co_return;
  }
  asio::awaitable<void> on_ice_connection_change(uint64_t, IceConnectionState s) override {
    tx.send(std::string("ice ") + std::string(display(s)));
    co_return;
  }
  // Candidates and ended media sources are dropped, so the channel carries only negotiation and
  // ICE lines; the loop that gathers ICE states depends on that.
  asio::awaitable<void> on_local_candidate(uint64_t, std::string, std::string, int32_t,
                                           std::string) override {
    co_return;
  }
  asio::awaitable<void> on_media_source_ended(uint64_t) override { co_return; }
  runner::Sender<std::string> tx;
};

// Fills the remaining creation arguments with zeros and empty texts and turns a failed creation
// into nullopt, so a caller's value() throws and fails the test.
asio::awaitable<std::optional<PeerConnection>> connect(
    const PeerConnectionContext& ctx, std::unique_ptr<webrtc::PeerConnectionListener> l,
    uint8_t kind_flag = 0, uint32_t kind_code = 3) {
  auto r = co_await ctx.create_peer_connection(std::move(l), kind_flag, kind_code, 0, 0, "", "");
  if (!r) co_return std::nullopt;
  co_return std::move(*r);
}

TEST(PeerConnection, OfferAnswerExchangeOnTheConnectionThread) {
  {
    // The extra scope destroys the context, and with it everything the coroutine created, before
    // all_released is checked at the end of the test.
    auto ctx = PeerConnectionContext::create(0, 0, "").value();
    run_async([](PeerConnectionContext& ctx) -> asio::awaitable<void> {
      auto [tx, rx] = runner::channel<std::string>();
      // The listener returned here is what the connection reports to; it hands each event to
      // Forward on this coroutine's executor, so rx sees the events in the order they were sent.
      auto sender = spawn_pc_event_listener(co_await asio::this_coro::executor,
                                            std::make_unique<Forward>(std::move(tx)));
      auto pc = (co_await connect(ctx, std::move(sender))).value();
      auto first = co_await rx.recv();
      EXPECT_EQ(first, "nn 1") << "a sending connection's first event";
      // Restarting ICE raises a second negotiation-needed event, which is expected to carry id 2.
      EXPECT_TRUE(co_await pc.restart_ice());
      auto second = co_await rx.recv();
      EXPECT_EQ(second, "nn 2");
      // negotiation_needed(id) answers true only for the newest id while signaling is stable: 1 is
      // stale, 2 is current, and after the local offer or the full exchange the answer is false
      // again.
      EXPECT_FALSE((co_await pc.negotiation_needed(1)).value()) << "not the newest";
      EXPECT_TRUE((co_await pc.negotiation_needed(2)).value());
      auto offer = (co_await pc.create_offer(false)).value();
      EXPECT_TRUE(co_await pc.set_local_description(RtcSdpType::Offer, offer));
      EXPECT_FALSE((co_await pc.negotiation_needed(2)).value()) << "not stable";
      // The answer is built by the model from our own offer and must be freed with the model's own
      // free call after set_remote_description has used it.
      char* answer = mova_test_make_remote_answer(offer.c_str());
      EXPECT_TRUE(co_await pc.set_remote_description(RtcSdpType::Answer, answer));
      mova_test_free_text(answer);
      EXPECT_FALSE((co_await pc.negotiation_needed(2)).value()) << "settled by the exchange";
      std::vector<std::string> states;
      while (states.size() < 2) states.push_back(*co_await rx.recv());
      EXPECT_EQ(states, (std::vector<std::string>{"ice checking", "ice connected"}));
      EXPECT_EQ((co_await pc.ice_connection_state()).value(), IceConnectionState::IceConnectionConnected);
      EXPECT_EQ((co_await pc.video_mindex()).value(), 0);
      EXPECT_FALSE((co_await pc.is_svc()).value());
      EXPECT_FALSE((co_await pc.get_stats()).value().empty());
      EXPECT_TRUE(co_await pc.open_microphone());
      EXPECT_TRUE((co_await pc.microphone_is_opened()).value());
    }(ctx));
  }
  EXPECT_TRUE(all_released());
  EXPECT_EQ(faults(), "") << "every call of the connection came from its runner thread";
}

TEST(PeerConnection, FailuresOfTheOperations) {
  auto ctx = PeerConnectionContext::create(0, 0, "").value();
  // The source is made outside the coroutine so its reference count can still be read after the
  // failed add and released at the end.
  void* source = mova_test_new_media_object();
  auto texts = run_async([](PeerConnectionContext& ctx, void* source)
                             -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto pc = (co_await connect(ctx, std::make_unique<IgnoreEvents>())).value();
    // Clearing the log makes calls() show only what the operations below send, not the creation of
    // the connection.
    mova_test_clear_call_log();
    // The explicit length of 7 keeps the embedded NUL: "v=0\r\n" takes positions 0 to 4, so the
    // NUL sits at position 5, as the expected text says, and the conversion fails before any call
    // reaches the model.
    auto nul = co_await pc.set_local_description(RtcSdpType::Offer, std::string("v=0\r\n\0x", 7));
    EXPECT_EQ(nul.error().io().kind, IoError::Kind::InvalidInput);
    out.push_back(nul.error().display());
    out.push_back(calls().empty() ? "no call" : calls());
    // The empty text is still sent to the model, which rejects it as an invalid remote
    // description.
    out.push_back((co_await pc.set_remote_description(RtcSdpType::Offer, "")).error().display());
    // Each scripted operation makes the model return an error, and the expected list shows how
    // each one is displayed.
    mova_test_script("create_offer", 0, 1);
    out.push_back((co_await pc.create_offer(false)).error().display());
    mova_test_script("ice_connection_state", 7, 1);
    out.push_back((co_await pc.ice_connection_state()).error().display());
    mova_test_script("add_audio_source", 2, 1);
    out.push_back((co_await pc.add_audio_source(RtcObject::adopt(source))).error().display());
    out.push_back(std::to_string(mova_test_ref_count(source)));
    // The log check for " -1 1 0" expects the absent layer count to reach the model as -1, with
    // the two flags as 1 and 0.
    EXPECT_TRUE(co_await pc.set_video_codec_layers(std::nullopt, true, false));
    EXPECT_EQ((co_await pc.video_svc_mode()).value(), "");
    co_return out;
  }(ctx, source));
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "StdIoError: Failed to convert sdp to CString: nul byte found in provided "
                       "data at position: 5",
                       "no call", "Invalid remote description", "Invalid C string", "Unknown error",
                       "Invalid internal state", "1"}));
  EXPECT_NE(calls().find(" 0 0\n"), std::string::npos) << "empty text sent";
  EXPECT_NE(calls().find("set_remote_description pc="), std::string::npos);
  EXPECT_NE(calls().find(" -1 1 0\n"), std::string::npos);
  release_ref_count(source);
}

TEST(PeerConnection, EndedRunnerFailsEveryOperationAndReleasesWhatItCarried) {
  // The context thread runs; every connection thread ends before its first task.
  std::atomic<int> started{0};
  // Only the first start, for the context thread, really runs main; every later start runs a
  // thread that skips main and still reports 0, so creation succeeds but the connection's runner
  // has already ended.
  auto ctx = PeerConnectionContext::create(0, 0, "", [&](std::function<void()> main) {
               if (started++ == 0) return start_detached_thread(std::move(main));
               std::thread([m = std::move(main)] {}).join();
               return 0;
             }).value();
  void* render = mova_test_new_media_object();
  auto texts = run_async([](PeerConnectionContext& ctx, void* render)
                             -> asio::awaitable<std::vector<std::string>> {
    auto pc = (co_await connect(ctx, std::make_unique<IgnoreEvents>())).value();
    std::vector<std::string> out;
    out.push_back((co_await pc.add_video_render(RtcObject::adopt(render))).error().display());
    out.push_back((co_await pc.negotiation_needed(1)).error().display());
    out.push_back((co_await pc.get_stats()).error().display());
    co_return out;
  }(ctx, render));
  for (const auto& t : texts) EXPECT_EQ(t, "StdIoError: Failed to send task to runner");
  // A count of 1 means the failed operation did not keep a reference to the adopted object, and
  // the test releases it at the end.
  EXPECT_EQ(mova_test_ref_count(render), 1);
  release_ref_count(render);
}

}  // namespace
}  // namespace webrtc_async
