// The event bridge from the library's callback thread to the owner's handler.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <mutex>

#include "mlog/tests/capture_log.h"
#include "runner/tests/run_async.h"
#include "webrtc_async/listener.h"
#include "webrtc_async/peer_connection_context.h"
#include "webrtc_async/tests/model.h"

namespace webrtc_async {
namespace {

using runner::testing::run_async;
using namespace std::chrono_literals;

// A handler that logs each event. Its negotiation handler spans a 30 ms timer, so the next log
// entry shows whether the following event waited for it; media_source_ended signals done, so the
// test knows all four events arrived.
struct Record : PcEventHandler {
  Record(std::vector<std::string>* log, runner::Sender<int> done) : log(log), done(std::move(done)) {}
  // The last log entry, which the test takes as the sign that the receiving task ended and dropped
  // the handler.
  ~Record() override { log->push_back("handler destroyed"); }
  asio::awaitable<void> on_negotiation_needed(uint64_t pc, uint32_t id) override {
    log->push_back(fmt::format("nn {} {} begin", pc, id));
    asio::steady_timer t(co_await asio::this_coro::executor, 30ms);
    co_await t.async_wait(asio::use_awaitable);
    log->push_back("nn end");
  }
  asio::awaitable<void> on_ice_connection_change(uint64_t, webrtc::IceConnectionState s) override {
    log->push_back(std::string("ice ") + std::string(debug(s)));
    co_return;
  }
  asio::awaitable<void> on_local_candidate(uint64_t, std::string c, std::string mid, int32_t i,
                                           std::string u) override {
    log->push_back(fmt::format("cand {} {} {} {}", c, mid, i, u));
    co_return;
  }
  asio::awaitable<void> on_media_source_ended(uint64_t pc) override {
    log->push_back(fmt::format("ended {}", pc));
    done.send(1);
    co_return;
  }
  std::vector<std::string>* log;
  runner::Sender<int> done;
};

// Four events emitted back to back must be handled in emission order, the candidate only after the
// 30 ms negotiation handler ended, and the handler must be destroyed once the connection goes.
TEST(PcEventBridge, EventsReachTheHandlerInOrderEachAfterThePreviousFinished) {
  std::vector<std::string> log;  // touched only by the one receiving task, then by the test
  uint64_t id = 0;
  {
    auto ctx = PeerConnectionContext::create(0, 0, "").value();
    run_async([](PeerConnectionContext& ctx, std::vector<std::string>* log,
                 uint64_t* pc_id) -> asio::awaitable<void> {
      auto [done_tx, done_rx] = runner::channel<int>();
      auto sender = spawn_pc_event_listener(co_await asio::this_coro::executor,
                                            std::make_unique<Record>(log, std::move(done_tx)));
      // The event sender serves as the connection's listener, so library callbacks pass through
      // the bridge to the Record.
      auto pc = co_await ctx.create_peer_connection(std::move(sender), 0, 0, 0, 0, "", "");
      *pc_id = pc->pc_id();
      // The model's emit calls take the id as 32 bits.
      const auto id = static_cast<uint32_t>(*pc_id);
      mova_test_emit_negotiation_needed(id, 4);
      mova_test_emit_candidate(id, "candidate:1", "0", -1, "uf");
      mova_test_emit_ice_state(id, 5);
      mova_test_emit_media_source_ended(id);
      // Waits until the last emitted event, media_source_ended, has been handled.
      co_await done_rx.recv();
    }(ctx, &log, &id));
  }  // the connection goes; the library releases the listener, the task ends
  // Polls up to 200 times 5 ms for the handler's destruction on the receiving task.
  for (int i = 0; i < 200 && (log.empty() || log.back() != "handler destroyed"); ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(log, (std::vector<std::string>{fmt::format("nn {} 4 begin", id), "nn end",
                                           "cand candidate:1 0 -1 uf",
                                           "ice IceConnectionDisconnected",
                                           fmt::format("ended {}", id), "handler destroyed"}));
  EXPECT_TRUE(testing::all_released());
}

// Once the runtime that ran the receiving task is destroyed, events sent to the bridge are not
// delivered; each one logs a warning that names the event.
TEST(PcEventBridge, EventAfterTheReceivingTaskIsGoneIsDroppedWithAWarning) {
  // Empties the captured log, so only this test's warnings are compared.
  mlog::testing::CaptureLog::get().take();
  std::vector<std::string> log;
  std::unique_ptr<PcEventSender> sender;
  {
    asio::io_context runtime;
    auto [done_tx, done_rx] = runner::channel<int>();
    sender = spawn_pc_event_listener(runtime.get_executor(),
                                     std::make_unique<Record>(&log, std::move(done_tx)));
    // Runs the runtime briefly, so the spawned receiving task starts before shutdown.
    runtime.run_for(10ms);
  }  // the runtime shuts down with the receiving task
  sender->on_media_source_ended(3);
  sender->on_negotiation_needed(3, 1);
  EXPECT_EQ(mlog::testing::CaptureLog::get().take(),
            (std::vector<std::string>{
                "WARN webrtc_async::listener Failed to send MediaSourceEnded event: channel closed",
                "WARN webrtc_async::listener Failed to send NegotiationNeeded event: channel "
                "closed"}));
}

}  // namespace
}  // namespace webrtc_async
