// What the receiver tests share: the subscription tests' server, client and
// model, a recording listener, a recording conference that receives the
// receive-state reports through its weak mailbox address, model renderers.
#pragma once

#include "orvo_client/subscriber/av_receiver.h"
#include "orvo_client/subscriber/tests/media_subscriber_fixture.h"
#include "orvo_client/tests/recording_listener.h"
#include "platform/mova_rtc/mova_rtc.h"
#include "webrtc_async/tests/model.h"

namespace orvo_client::testing {

inline const std::string kAvInner = "orvo_client::subscriber::av_receiver::inner";
inline const std::string kAvStopped = "INFO " + kAvInner + " AvReceiver stoped";

// The conference's side of the reports: every event, in order.
struct RecordingConference {
  asio::awaitable<void> on_av_subscriber_event(AvSubscriberEvent event);
  std::shared_ptr<Journal> journal;
};

asio::awaitable<void> run_conference(runner::TaskReceiver<RecordingConference> mailbox,
                                     RecordingConference conference);

class ReceiverTest : public MediaTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A model renderer; the test keeps one reference until its end.
  void* new_renderer();
  static webrtc::RtcObject object(void* render) { return webrtc::RtcObject::adopt(render); }
  static std::uint64_t frames_of(void* render) { return webrtc_async::testing::renderer_frames(render); }
  bool wait_frames(void* render) { return webrtc_async::testing::wait_renderer_frames(render); }

  AvReceiverParts parts(AvMediaType type, std::string user, std::string publisher, void* render,
                        std::uint32_t max_layer = 1, VideoLayer layer = VideoLayer::RECOMMEND);

  // Runs `f` (AvReceiverInner& -> awaitable) on the receiver's task.
  template <class F>
  auto on_receiver(const AvReceiver& r, F f) {
    auto result = rt_.run([&] { return r.address().request(std::move(f)); });
    EXPECT_TRUE(result) << "the receiver's task is gone";
    if constexpr (!std::is_void_v<typename decltype(result)::value_type>) return std::move(*result);
  }
  std::optional<std::uint64_t> pc_of(const AvReceiver& r);
  std::string session_of(const AvReceiver& r);
  // The states reported so far for receiver `id`, once `n` have come.
  std::vector<int> states(std::uint64_t id, std::size_t n);
  // Waits until the last state reported for receiver `id` is `state`.
  bool last_state_is(std::uint64_t id, int state);
  std::size_t count_reports(const std::string& name) const;
  bool wait_reports(const std::string& name, std::size_t n);
  // Calls of `name` on one connection since the call log was last cleared.
  static std::size_t count_calls(std::uint64_t pc_id, const std::string& name);
  static orvo::data::Hangup hangup(std::string session_id, bool retryable);
  static RecoveredIds kept(std::vector<std::string> ids);
  std::size_t count_frames(std::string_view kind);

  std::shared_ptr<RecordingListener> listener_ = std::make_shared<RecordingListener>();
  std::shared_ptr<Journal> states_ = std::make_shared<Journal>();
  std::optional<runner::TaskSender<RecordingConference>> conference_;
  std::pair<runner::WatchSender<bool>, runner::WatchReceiver<bool>> pause_ = runner::watch(false);
  std::vector<void*> renders_;
};

}  // namespace orvo_client::testing
