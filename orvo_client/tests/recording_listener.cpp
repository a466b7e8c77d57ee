/*
 * Every listener override turns its arguments into one line of text and passes it to record with a
 * fixed slot number. record appends the call under the mutex and wakes waiters. If the test holds
 * that slot, record then suspends the coroutine until the slot's gate opens, and finally marks the
 * call done and wakes waiters again. Tests read the calls and wait on them through the header's
 * accessors.
 */
#include "orvo_client/tests/recording_listener.h"

namespace orvo_client::testing {

asio::awaitable<void> RecordingListener::on_terminate(OrvoClientError error) {
  co_await record(0, "on_terminate", error.display());
}

asio::awaitable<void> RecordingListener::on_recovered(std::vector<ConferenceUser> users,
                                                      TalkingSet talking) {
  std::vector<std::string> ids;
  for (auto& u : users) ids.push_back(u.id);
  // Sorted so the text does not depend on the order the users arrive in; users "b","a" talking
  // {"a"} give "[a,b] [a]".
  std::sort(ids.begin(), ids.end());
  // Copied out of the set and sorted for the same reason, so the expected text is stable whatever
  // the set's iteration order.
  std::vector<std::string> talkers(talking.begin(), talking.end());
  std::sort(talkers.begin(), talkers.end());
  co_await record(1, "on_recovered",
                  fmt::format("[{}] [{}]", fmt::join(ids, ","), fmt::join(talkers, ",")));
}

asio::awaitable<void> RecordingListener::on_user_joined(std::string_view user_id,
                                                        std::string_view name) {
  co_await record(2, "on_user_joined", fmt::format("{} {}", user_id, name));
}

asio::awaitable<void> RecordingListener::on_user_left(std::string_view user_id) {
  co_await record(3, "on_user_left", std::string(user_id));
}

asio::awaitable<void> RecordingListener::on_peer_normal_state_updated(
    std::string_view user_id, OrvoSdkRemoteDeviceState video, std::uint32_t layers) {
  // The enum is written as its integer value, so expected lines carry a number rather than a name.
  co_await record(4, "on_peer_normal_state_updated",
                  fmt::format("{} {} {}", user_id, int(video), layers));
}

asio::awaitable<void> RecordingListener::on_peer_audio_state_updated(std::string_view user_id,
                                                                     bool has_audio) {
  co_await record(6, "on_peer_audio_state_updated", fmt::format("{} {}", user_id, has_audio));
}

asio::awaitable<void> RecordingListener::on_peer_screen_state_updated(
    std::string_view user_id, OrvoSdkRemoteDeviceState video, bool has_audio, std::uint32_t layers,
    const orvo::data::Rectangle* rect) {
  // A null rectangle is written as "none"; one at left 1, top 2, width 3, height 4 becomes
  // "1,2,3,4".
  std::string r =
      rect ? fmt::format("{},{},{},{}", rect->left, rect->top, rect->width, rect->height) : "none";
  co_await record(7, "on_peer_screen_state_updated",
                  fmt::format("{} {} {} {} {}", user_id, int(video), has_audio, layers, r));
}

asio::awaitable<void> RecordingListener::on_talking_state(std::string_view user_id, bool talking) {
  co_await record(8, "on_talking_state", fmt::format("{} {}", user_id, talking));
}

asio::awaitable<void> RecordingListener::on_my_talking_state(bool talking) {
  co_await record(9, "on_my_talking_state", fmt::format("{}", talking));
}

asio::awaitable<void> RecordingListener::on_my_camera_update(OrvoSdkMediaConnectState state) {
  co_await record(10, "on_my_camera_update", fmt::format("{}", int(state)));
}

asio::awaitable<void> RecordingListener::on_my_microphone_update(OrvoSdkMediaConnectState state) {
  co_await record(11, "on_my_microphone_update", fmt::format("{}", int(state)));
}

asio::awaitable<void> RecordingListener::on_my_screen_update(OrvoSdkMediaConnectState state) {
  co_await record(12, "on_my_screen_update", fmt::format("{}", int(state)));
}

asio::awaitable<void> RecordingListener::on_my_mic_stats(std::uint64_t rtt, double jitter,
                                                         double rate, std::uint64_t lost,
                                                         double fraction) {
  co_await record(13, "on_my_mic_stats", link(rtt, jitter, rate, lost, fraction));
}

asio::awaitable<void> RecordingListener::on_my_camera_stats(
    std::uint64_t rtt, double jitter, double rate, std::uint64_t lost, double fraction,
    std::uint32_t width, std::uint32_t height, std::uint32_t fps,
    webrtc::QualityLimitationReason reason) {
  // The link figures come first, then size, rate and reason, all blank-joined into one args
  // string.
  co_await record(14, "on_my_camera_stats",
                  fmt::format("{} {} {} {} {}", link(rtt, jitter, rate, lost, fraction), width,
                              height, fps, webrtc::display(reason)));
}

asio::awaitable<void> RecordingListener::on_my_screen_stats(
    std::uint64_t rtt, double jitter, double rate, std::uint64_t lost, double fraction,
    std::uint32_t width, std::uint32_t height, std::uint32_t fps,
    webrtc::QualityLimitationReason reason) {
  co_await record(15, "on_my_screen_stats",
                  fmt::format("{} {} {} {} {}", link(rtt, jitter, rate, lost, fraction), width,
                              height, fps, webrtc::display(reason)));
}

asio::awaitable<void> RecordingListener::on_peer_camera_stats(
    std::string_view user_id, std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
    double fraction, std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
  co_await record(16, "on_peer_camera_stats",
                  fmt::format("{} {} {} {} {}", user_id, link(rtt, jitter, rate, lost, fraction),
                              width, height, fps));
}

asio::awaitable<void> RecordingListener::on_peer_screen_stats(
    std::string_view user_id, std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
    double fraction, std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
  co_await record(17, "on_peer_screen_stats",
                  fmt::format("{} {} {} {} {}", user_id, link(rtt, jitter, rate, lost, fraction),
                              width, height, fps));
}

asio::awaitable<void> RecordingListener::on_global_audio_stats(std::uint64_t rtt, double jitter,
                                                               double rate, std::uint64_t lost,
                                                               double fraction) {
  co_await record(18, "on_global_audio_stats", link(rtt, jitter, rate, lost, fraction));
}

std::string RecordingListener::link(std::uint64_t rtt, double jitter, double rate,
                                    std::uint64_t lost, double fraction) {
  // Five figures joined by blanks in this fixed order, e.g. rtt 37, jitter 4.2, rate 1250, lost 5,
  // fraction 0.031 give "37 4.2 1250 5 0.031".
  return fmt::format("{} {} {} {} {}", rtt, jitter, rate, lost, fraction);
}

// Runs on whatever thread the listener is invoked on; the call is visible to waiters before any
// gate wait, so a held call already counts in calls().
asio::awaitable<void> RecordingListener::record(int slot, std::string name, std::string args) {
  std::optional<runner::WatchReceiver<bool>> gate;
  std::size_t index;
  {
    std::lock_guard lock(mutex_);
    // The index is this call's position; calls_ is only appended to here, so it still names the
    // same entry when the lock is taken again below.
    index = calls_.size();
    calls_.push_back({slot, std::move(name), std::move(args), std::this_thread::get_id(),
                      std::chrono::steady_clock::now()});
    // The gate is looked up in the same locked step as the append, so a hold set after this point
    // does not affect this call.
    if (auto found = gates_.find(slot); found != gates_.end()) gate.emplace(found->second->seen);
  }
  // Notified after the lock is released, so woken waiters can take the mutex at once.
  changed_.notify_all();
  if (gate) {
    // The watch's current value is checked first, so a gate already opened lets the call through
    // without suspending.
    while (!gate->borrow()) {
      auto next = co_await gate->changed();
      // An empty result ends the wait instead of suspending again, so the call does not stay
      // suspended forever.
      if (!next) break;
    }
  }
  {
    std::lock_guard lock(mutex_);
    // Set only after any gate wait, so done distinguishes a finished call from one still held.
    calls_[index].done = true;
  }
  changed_.notify_all();
}

}  // namespace orvo_client::testing
