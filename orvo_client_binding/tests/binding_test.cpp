// The binding's inside: error conversions, the user array, the record copies,
// and the runtime's guard and teardown as seen from a worker thread.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "mlog/tests/capture_log.h"
#include "orvo_client_binding/src/callback.h"
#include "orvo_client_binding/src/context/mod.h"
#include "orvo_client_binding/src/error.h"

namespace orvo_client_binding {
namespace {

using orvo_client::OrvoClientError;
using webrtc::WebrtcError;
using webrtc_async::WebrtcAsyncError;

using mlog::testing::take_log;

// Polls up to 500 times, 10 ms apart, about five seconds in all. take_log drains the capture, so
// the lines are gathered in seen across polls.
bool wait_for_line(const std::string& line, std::vector<std::string>& seen) {
  for (int i = 0; i < 500; ++i) {
    for (auto& l : take_log()) seen.push_back(l);
    for (auto& l : seen)
      if (l == line) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The prefix of every Info record that the conversions write.
const std::string kInfo = "INFO orvo_client_binding::error ";

TEST(Conversion, NestedErrorsWriteOneRecordPerLayerInOrder) {
  take_log();
  // One Info record per layer, outermost first, each naming its layer's type. The innermost error
  // decides the code.
  EXPECT_EQ(from_client_error(WebrtcAsyncError(WebrtcError(WebrtcError::InvalidParam))), 7u);
  EXPECT_EQ(take_log(), (std::vector<std::string>{
                            kInfo + "Convert OrvoClientError Invalid param to ErrorCodeRs",
                            kInfo + "Convert WebrtcAsyncError Invalid param to ErrorCodeRs",
                            kInfo + "Convert WebrtcError Invalid param to ErrorCodeRs"}));

  // A runner cancellation wrapped in the client error gives 14.
  EXPECT_EQ(from_client_error(runner::RunnerError::RequestCancelled), 14u);
  auto lines = take_log();
  ASSERT_EQ(lines.size(), 2u);
  // A pause or resume whose receiver ended unanswered: the engine's wrapped
  // error first, then the runner's own record.
  EXPECT_EQ(lines[0], kInfo + "Convert OrvoClientError request has been cancelled to ErrorCodeRs");
  // The runner's own record follows the wrapping record.
  EXPECT_EQ(lines[1], kInfo + "Convert runner::Error request has been cancelled to ErrorCodeRs");

  // A duplicate session id gives 40. The Info record is followed by a WARN line that names the id.
  EXPECT_EQ(from_orvo_error(orvo::OrvoError::duplicate_session_id("s-1")), 40u);
  lines = take_log();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "WARN orvo_client_binding::error DuplicateSessionId s-1");
}

TEST(Conversion, EveryVariantGivesItsCode) {
  struct Case {
    const char* what;
    ErrorCodeRs (*convert)();
    ErrorCodeRs code;
  };
  using orvo::OrvoError;
  namespace ce = orvo_client::client_error;
  // Each case gives a label, a converter and the expected flat code. Unmatched server reply codes
  // such as 4011 give 40.
  const Case cases[] = {
      {"already subscribing", [] { return from_client_error(ce::SubscriberAlreadySubscribing{}); }, 40},
      {"unsubscribing", [] { return from_client_error(ce::SubscriberUnsubscribing{}); }, 40},
      {"camera not publishing", [] { return from_client_error(ce::PeerCameraNotPublishing{}); }, 12},
      {"receiver closed", [] { return from_client_error(runner::RunnerError::ReceiverClosed); }, 14},
      {"pc not found", [] { return from_client_error(ce::PeerConnectionNotFound{}); }, 13},
      {"no user", [] { return from_client_error(OrvoClientError::not_find_user("u")); }, 10},
      {"closed meeting", [] { return from_client_error(ce::MeetingIsClosed{}); }, 11},
      {"unpermitted", [] { return from_client_error(OrvoClientError::unpermitted("r")); }, 12},
      {"client unknown", [] { return from_client_error(ce::Unknown{}); }, 40},
      {"wrapped orvo", [] { return from_client_error(OrvoError::request_timeout()); }, 17},
      {"wrapped webrtc", [] { return from_client_error(WebrtcError(WebrtcError::CreatePcFailed)); }, 19},
      {"network", [] { return from_orvo_error(OrvoError::network_error()); }, 16},
      {"cancelled", [] { return from_orvo_error(OrvoError::cancelled_operation()); }, 14},
      {"already closed", [] { return from_orvo_error(OrvoError::already_closed()); }, 9},
      {"unknown protocol", [] { return from_orvo_error(OrvoError::unknown_protocol()); }, 18},
      {"no publisher", [] { return from_orvo_error(orvo::error::NoActivePublisher{}); }, 40},
      {"no subscriber", [] { return from_orvo_error(orvo::error::NoActiveSubscriber{}); }, 40},
      {"4000", [] { return from_orvo_error(OrvoError::from_error_reply(4000, "")); }, 22},
      {"4001", [] { return from_orvo_error(OrvoError::from_error_reply(4001, "")); }, 23},
      {"4010", [] { return from_orvo_error(OrvoError::from_error_reply(4010, "")); }, 32},
      {"4011 is not a code", [] { return from_orvo_error(OrvoError::from_error_reply(4011, "x")); }, 40},
      {"4012", [] { return from_orvo_error(OrvoError::from_error_reply(4012, "")); }, 33},
      {"5003", [] { return from_orvo_error(OrvoError::from_error_reply(5003, "")); }, 39},
      {"invalid string", [] { return from_webrtc_error(WebrtcError::InvalidString); }, 6},
      {"remote sdp", [] { return from_webrtc_error(WebrtcError::InvalidRemoteDescription); }, 20},
      {"local sdp", [] { return from_webrtc_error(WebrtcError::InvalidLocalDescription); }, 20},
      {"handle", [] { return from_webrtc_error(WebrtcError::InvalidHandle); }, 21},
      {"exception", [] { return from_webrtc_error(WebrtcError::UnknwonException); }, 21},
      {"webrtc unknown", [] { return from_webrtc_error(WebrtcError::unknown("a", "b")); }, 40},
      {"runner gone", [] { return from_webrtc_async_error(webrtc_async::send_failed()); }, 40},
  };
  // The stream message names the failing case.
  for (const auto& c : cases) EXPECT_EQ(c.convert(), c.code) << c.what;
  EXPECT_EQ(code_name(ErrorCodeRs_ServerCheckWebRtcPeerConnectionState),
            "ServerCheckWebRtcPeerConnectionState");
  EXPECT_EQ(operation_name(OrvoOperation_ResumeScreen), "ResumeScreen");
}

TEST(UserSummaries, FillsOneRecordPerUserAndBorrowsTheTexts) {
  // Even an empty list gives a non-null array pointer.
  EXPECT_NE(UserSummaries::from_users({}).data(), nullptr);
  EXPECT_EQ(UserSummaries::from_users({}).count(), 0u);

  std::vector<orvo_client::ConferenceUser> users(2);
  users[0].id = "a";
  users[0].name = "Zoë";
  users[0].normal_layers = 3;
  users[0].video_state = orvo_client::OrvoSdkRemoteDeviceState::Receiving;
  users[0].has_audio = true;
  users[0].screen_state = orvo_client::OrvoSdkRemoteDeviceState::Paused;
  users[0].screen_layers = 2;
  users[0].screen_has_audio = true;
  users[0].rect = orvo::data::Rectangle{1, 2, 640, 480};
  users[1].id = "b";
  auto array = UserSummaries::from_users(users);
  ASSERT_EQ(array.count(), 2u);
  const OrvoUserSummarizer& a = array.data()[0];
  // The summary points at the user's own string storage rather than a copy.
  EXPECT_EQ(a.id.data, users[0].id.data());
  // The "ë" takes two bytes in UTF-8, so four bytes in all.
  EXPECT_EQ(a.name.len, 4u);  // bytes, not characters
  EXPECT_EQ(a.normal_layers, 3u);
  EXPECT_EQ(a.screen_layers, 2u);
  // The flat numeric values of Receiving and Paused.
  EXPECT_EQ(a.video_state, 5u);
  EXPECT_EQ(a.screen_state, 6u);
  EXPECT_TRUE(a.has_audio && a.screen_has_audio && a.has_rect);
  EXPECT_EQ(a.rect.width, 640u);
  EXPECT_EQ(a.rect.top, 2u);
  const OrvoUserSummarizer& b = array.data()[1];
  // A user with no rectangle gets has_rect false and an all-zero rectangle.
  EXPECT_FALSE(b.has_rect);
  EXPECT_EQ(b.rect.left + b.rect.top + b.rect.width + b.rect.height, 0u);
  // A default user reports one normal layer.
  EXPECT_EQ(b.normal_layers, 1u);
}

// Counts what a caller's record sees.
struct Counts {
  // Atomic because callbacks can run on runtime workers.
  std::atomic<int> add_ref{0}, release{0}, joined{0}, result{0};
  // Start values that no callback writes, so the tests can tell that a null conference or a code
  // of 0 was really written.
  ErrorCodeRs last_code = 99;
  OrvoConference* last_conference = reinterpret_cast<OrvoConference*>(1);
  uint32_t last_count = 99;
};

// Builds a record whose callbacks count into counts through user_data. Functions it does not set
// stay null.
OrvoCallbackDelegate counting_callback(Counts& counts) {
  OrvoCallbackDelegate d{};
  d.on_joined = [](OrvoConference* c, const OrvoUserSummarizer*, uint32_t n, ErrorCodeRs code,
                   void* u) {
    auto* k = static_cast<Counts*>(u);
    ++k->joined;
    k->last_conference = c;
    k->last_count = n;
    k->last_code = code;
  };
  d.on_result = [](OrvoOperation, ErrorCodeRs code, void* u) {
    ++static_cast<Counts*>(u)->result;
    static_cast<Counts*>(u)->last_code = code;
  };
  d.add_ref = [](void* u) { ++static_cast<Counts*>(u)->add_ref; };
  d.release = [](void* u) { ++static_cast<Counts*>(u)->release; };
  d.user_data = &counts;
  return d;
}

TEST(DelegateCopy, TakesOneReferenceAndGivesItBackOnceWithItsTexts) {
  take_log();
  Counts counts;
  OrvoCallbackDelegate record = counting_callback(counts);
  {
    // The copy takes exactly one reference when it is built.
    CallbackCopy copy(&record);
    // Clearing the caller's field shows that the copy keeps its own user_data.
    record.user_data = nullptr;  // the copy never reads the caller's record again
    EXPECT_EQ(counts.add_ref, 1);
    // A failed join reaches on_joined with a null conference and the failing code.
    copy.notify_join_failed(ErrorCodeRs_ServerNoSuchRoom);
    EXPECT_EQ(counts.last_conference, nullptr);
    EXPECT_EQ(counts.last_code, 23u);
    copy.notify_result(OrvoOperation_Leave, ErrorCodeRs_Ok);
    std::vector<orvo_client::ConferenceUser> users(1);
    auto* handle = reinterpret_cast<OrvoConference*>(&users);
    copy.notify_joined(handle, users);
    EXPECT_EQ(counts.last_conference, handle);
    EXPECT_EQ(counts.last_count, 1u);
    EXPECT_EQ(counts.last_code, 0u);
    // Moving hands the reference over. Only one release follows at the end of the scope.
    CallbackCopy moved(std::move(copy));
  }
  EXPECT_EQ(counts.release, 1);
  // Two calls: the failed join and the successful one.
  EXPECT_EQ(counts.joined, 2);
  EXPECT_EQ(counts.result, 1);
  EXPECT_EQ(take_log(),
            (std::vector<std::string>{
                "DEBUG orvo_client_binding::callback OrvoCallbackDelegate increment reference count",
                "INFO orvo_client_binding::callback OrvoListenerDelegate on_join_failed",
                "INFO orvo_client_binding::callback OrvoListenerDelegate on_result Leave Ok",
                "INFO orvo_client_binding::callback OrvoListenerDelegate on_joined",
                "DEBUG orvo_client_binding::callback OrvoCallbackDelegate decrement reference count"}));

  // A record with null functions: those calls are skipped.
  OrvoListenerDelegate bare{};
  { ListenerCopy listener(&bare); }
  // A record whose functions are all null. Building a copy and notifying through it must skip
  // every call.
  OrvoCallbackDelegate empty{};
  CallbackCopy(&empty).notify_result(OrvoOperation_OpenMic, ErrorCodeRs_Ok);
}

// Runs `f` on a worker of the context's runtime and gives its value.
template <class F>
auto on_worker(F f) {
  // Holds a reference to the current context only long enough to post the work.
  auto context = SdkContext::current().value();
  std::promise<decltype(f())> done;
  auto future = done.get_future();
  // Captures by reference, which is fine because future.get below waits for the posted work.
  asio::post(context->runtime().executor(), [&] { done.set_value(f()); });
  // Drops this thread's reference before blocking, so a cleanup run inside f is not held up by it.
  context.reset();
  return future.get();
}

TEST(Context, WorkerThreadsAreRefusedAndTheirCleanupTearsDownElsewhere) {
  take_log();  // the capture before the library's own logger
  ASSERT_EQ(orvo_sdk_init(0, 5, true, 0, ""), 0u);
  take_log();
  uint32_t volume = 7;
  // A blocking entry point called from a worker is refused with 40, and its output is not written.
  EXPECT_EQ(on_worker([&] { return orvo_sdk_microphone_volume(&volume); }), 40u);
  EXPECT_EQ(volume, 7u);
  EXPECT_EQ(take_log(), std::vector<std::string>{"ERROR orvo_client_binding::context "
                                                 "orvo_sdk_microphone_volume called on a runtime "
                                                 "worker thread"});
  // The last cleanup from a worker returns; the teardown (which joins the
  // workers) runs on a thread of its own.
  EXPECT_TRUE(on_worker([] {
    orvo_sdk_cleanup();
    return true;
  }));
  // Once the context is gone, entry points return 3.
  EXPECT_EQ(orvo_sdk_microphone_volume(&volume), 3u);
  std::vector<std::string> seen;
  // The teardown runs on a thread of its own, so its final line is polled for.
  EXPECT_TRUE(wait_for_line("INFO orvo_client_binding::context OrvoSDK has been exited and all "
                            "tasks have been completed",
                            seen));
}

TEST(Context, TeardownWaitsTwoSecondsThenDropsUnfinishedTasksWithTheirRecords) {
  take_log();
  ASSERT_EQ(orvo_sdk_init(0, 5, true, 0, ""), 0u);
  Counts counts;
  OrvoCallbackDelegate record = counting_callback(counts);
  {
    auto context = SdkContext::current().value();
    auto& runtime = context->runtime();
    // The CallbackCopy is a coroutine argument, so it lives in the frame and is released only when
    // the frame is destroyed.
    runtime.spawn([](CallbackCopy copy) -> asio::awaitable<void> {
      asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await forever.async_wait(asio::use_awaitable);
      copy.notify_result(OrvoOperation_Leave, ErrorCodeRs_Ok);
    }(CallbackCopy(&record)));
    // The spawned task is counted as soon as it is spawned.
    EXPECT_EQ(runtime.alive_tasks(), 1u);
  }
  take_log();
  const auto start = std::chrono::steady_clock::now();
  orvo_sdk_cleanup();
  const auto took = std::chrono::steady_clock::now() - start;
  // Cleanup waits about two seconds for tasks before giving up on them.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_EQ(counts.add_ref, 1);
  EXPECT_EQ(counts.release, 1);
  // The task was destroyed, never resumed. Its record got its single release and no result call.
  EXPECT_EQ(counts.result, 0);
  auto lines = take_log();
  const std::string alive =
      "ERROR orvo_client_binding::context OrvoSDK is dropped, but there are still 1 tasks alive!";
  EXPECT_NE(std::find(lines.begin(), lines.end(), alive), lines.end());
}

TEST(Context, TaskThatLooksForTheContextDuringTheTeardownFindsNoneAndEnds) {
  take_log();
  ASSERT_EQ(orvo_sdk_init(0, 5, true, 0, ""), 0u);
  std::promise<ErrorCodeRs> seen;
  auto future = seen.get_future();
  {
    auto context = SdkContext::current().value();
    // The promise is taken by reference. It outlives the task because the test waits on its
    // future.
    context->runtime().spawn([](std::promise<ErrorCodeRs>& seen) -> asio::awaitable<void> {
      asio::steady_timer later(co_await asio::this_coro::executor, std::chrono::milliseconds(150));
      co_await later.async_wait(asio::use_awaitable);
      // Runs about 150 ms into the teardown's wait. By then no current context is found.
      auto current = SdkContext::current();  // during the teardown's wait
      seen.set_value(current ? ErrorCodeRs{ErrorCodeRs_Ok} : current.error());
    }(seen));
  }
  take_log();
  orvo_sdk_cleanup();  // would never return if the teardown held the lock
  // The task saw no context and reported 3, which shows that cleanup finished while the task was
  // still running.
  EXPECT_EQ(future.get(), 3u);
  auto lines = take_log();
  EXPECT_EQ(lines.back(),
            "INFO orvo_client_binding::context OrvoSDK has been exited and all tasks have been "
            "completed");
}

}  // namespace
}  // namespace orvo_client_binding
