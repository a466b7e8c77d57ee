// The peer-connection context against the media-library model.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "runner/tests/run_async.h"
#include "webrtc_async/peer_connection_context.h"
#include "webrtc_async/tests/model.h"

namespace webrtc_async {
namespace {

using runner::testing::run_async;
using testing::all_released;
using testing::calls;
using testing::faults;
using testing::IgnoreEvents;

// Two scripted failures come back as mapped library errors; then calls from two copies of one
// handle run in order on the shared runner, so each read sees every write posted before it.
TEST(PeerConnectionContext, DeviceOperationsMapResultsAndRunInPostingOrderOnOneThread) {
  {
    auto ctx = PeerConnectionContext::create(1, 0, "").value();
    // Scripts the model so the next speaker_volume call fails; the result must surface as
    // InvalidInternalState with that display text.
    mova_test_script("speaker_volume", 0, 1);
    auto refused = block_on(ctx.speaker_volume());  // as the flat interface drives it
    EXPECT_EQ(refused.error().webrtc(), webrtc::WebrtcError::InvalidInternalState);
    EXPECT_EQ(refused.error().display(), "Invalid internal state");
    mova_test_script("start_audio_dump", 5, 1);
    EXPECT_EQ(block_on(ctx.start_audio_dump()).error().webrtc(), webrtc::WebrtcError::InvalidParam);

    run_async([](PeerConnectionContext& ctx) -> asio::awaitable<void> {
      // Two copies posting from different tasks still share one thread.
      auto copy = ctx;
      EXPECT_TRUE(co_await ctx.set_speaker_volume(10));
      EXPECT_TRUE(co_await copy.set_speaker_volume(20));
      // Reads 20, not 10, because the copy's set was posted after the original's and the runner
      // keeps posting order.
      EXPECT_EQ((co_await ctx.speaker_volume()).value(), 20u);
      EXPECT_TRUE(co_await copy.select_microphone("microphone-2"));
      EXPECT_FALSE(co_await copy.select_speaker("nowhere"));
      EXPECT_TRUE(co_await ctx.enable_speaker(false));
      EXPECT_EQ((co_await ctx.speaker_is_enabled()).value(), false);
      // The expected percent is 128 on a 255 scale: 128 * 100 / 255, about 50.2.
      EXPECT_FLOAT_EQ((co_await ctx.microphone_volume_percent()).value(), 128.0f * 100 / 255);
    }(ctx));
  }
  // Checked after the block, once the handle and its copy are gone and the runner thread has had
  // time to drop the context.
  EXPECT_TRUE(all_released());
  EXPECT_EQ(faults(), "");
}

// Each case's creation arguments must reach the model's log unchanged, and each new connection's
// pc_id must be one more than the previous one's.
TEST(PeerConnectionContext, CreatesConnectionsWithTheCallersValuesAndIncreasingPcIds) {
  struct Case {
    const char* who;
    uint8_t kind_flag;
    uint32_t kind_code;
    uint8_t session_flag;
    uint8_t screen_flag;
  };
  const Case cases[] = {{"normal publication", 0, 3, 1, 0},
                        {"screen publication", 1, 1, 1, 1},
                        {"screen subscription", 0, 0, 0, 1}};
  {
    auto ctx = PeerConnectionContext::create(0, 0, "").value();
    std::vector<PeerConnection> pcs;
    for (const auto& c : cases) {
      // Cleared for each case, so the search below sees only this case's creation.
      mova_test_clear_call_log();
      auto pc = run_async([](PeerConnectionContext& ctx, Case c) -> asio::awaitable<
                              std::optional<PeerConnection>> {
        auto r = co_await ctx.create_peer_connection(std::make_unique<IgnoreEvents>(), c.kind_flag,
                                                     c.kind_code, c.session_flag, c.screen_flag,
                                                     "session text", "holder text");
        if (!r) co_return std::nullopt;
        co_return std::move(*r);
      }(ctx, c));
      ASSERT_TRUE(pc) << c.who;
      // pc_ids are process-wide: each one more than the one made before it.
      if (!pcs.empty()) {
        EXPECT_EQ(pc->pc_id(), pcs.back().pc_id() + 1) << c.who;
      }
      // The logged line carries the pc id, the four numeric arguments in order, and both texts in
      // quotes.
      EXPECT_NE(calls().find(fmt::format("create_peer_connection pc={} {} {} {} {} 'session text' "
                                         "'holder text'\n",
                                         pc->pc_id(), c.kind_flag, c.kind_code, c.session_flag,
                                         c.screen_flag)),
                std::string::npos)
          << c.who << "\n" << calls();
      pcs.push_back(std::move(*pc));
    }
    // After three successful creations, a scripted failure must report the library's creation
    // error text.
    mova_test_script("create_peer_connection", 0, 1);
    auto failed = run_async([](PeerConnectionContext& ctx) -> asio::awaitable<std::string> {
      auto r = co_await ctx.create_peer_connection(std::make_unique<IgnoreEvents>(), 0, 0, 0, 0,
                                                   "", "");
      co_return r ? "made" : r.error().display();
    }(ctx));
    EXPECT_EQ(failed, "create peerconnection failed");
    // Only the three kept connections are live; the failed creation left none behind.
    EXPECT_EQ(mova_test_live(MOVA_TEST_PC), 3u);
    EXPECT_EQ(mova_test_live(MOVA_TEST_LISTENER), 3u) << "the failed one's listener is released";
  }
  EXPECT_TRUE(all_released());
  EXPECT_EQ(faults(), "");
}

// The context handle goes first, yet the library context stays alive until the connection is
// destroyed; the log must then show destroy_pc, destroy_context and release_ref_count in that
// order.
TEST(PeerConnectionContext, IsDestroyedOnlyAfterItsLastConnection) {
  std::optional<PeerConnectionContext> ctx(PeerConnectionContext::create(0, 0, "").value());
  auto pc = run_async([](PeerConnectionContext& ctx) -> asio::awaitable<std::optional<PeerConnection>> {
    auto r = co_await ctx.create_peer_connection(std::make_unique<IgnoreEvents>(), 1, 0, 0, 0, "", "");
    if (!r) co_return std::nullopt;
    co_return std::move(*r);
  }(*ctx));
  ASSERT_TRUE(pc);
  const uint64_t id = pc->pc_id();
  ctx.reset();
  // A 50 ms pause lets the context's runner act on the dropped handle before the check that the
  // library context is still live.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(mova_test_live(MOVA_TEST_CONTEXT), 1u);
  mova_test_clear_call_log();
  // Dropping the last connection lets the library context go; the loop below polls up to 2000
  // times 5 ms, 10 s in all, for its final call.
  pc.reset();
  // The context's thread logs its last call after the context itself is gone.
  for (int i = 0; i < 2000 && calls().find("release_ref_count") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(calls(), fmt::format("destroy_pc pc={}\ndestroy_context\nrelease_ref_count\n", id));
  EXPECT_TRUE(all_released());
  EXPECT_EQ(faults(), "") << "destroy_pc ran on the connection's own thread";
}

// Every operation fails at once with the runner's send error, and the library sees no call at all.
TEST(PeerConnectionContext, EndedContextThreadFailsEveryOperationWithoutCallingTheLibrary) {
  // A thread that ends at once, before taking any task.
  auto ctx = PeerConnectionContext::create(0, 0, "", [](std::function<void()> main) {
               // The thread drops main without running it, so the runner's thread side is
               // destroyed and marks the receiver gone; each later send gets its task back and
               // fails.
               std::thread([m = std::move(main)] {}).join();
               return 0;
             }).value();
  mova_test_clear_call_log();
  auto texts = run_async([](PeerConnectionContext& ctx) -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    out.push_back((co_await ctx.speaker_volume()).error().display());
    out.push_back((co_await ctx.select_microphone_file("/dev/null", true)).error().display());
    auto pc = co_await ctx.create_peer_connection(std::make_unique<IgnoreEvents>(), 0, 0, 0, 0, "", "");
    out.push_back(pc ? "made" : pc.error().display());
    co_return out;
  }(ctx));
  for (const auto& t : texts) EXPECT_EQ(t, "StdIoError: Failed to send task to runner");
  // An empty log: none of the three operations reached the model.
  EXPECT_EQ(calls(), "");
}

TEST(PeerConnectionContext, NoContextFromTheLibrary) {
  // Scripts the library's context creation to fail, so create returns the error before any runner
  // is started.
  mova_test_script("new_pc_context", 0, 1);
  auto r = PeerConnectionContext::create(0, 0, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().webrtc(), webrtc::WebrtcError::UnknownWebrtcError);
}

}  // namespace
}  // namespace webrtc_async
