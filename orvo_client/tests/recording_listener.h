// A ConferenceListener for tests: records every call (slot, name, arguments
// as text, thread, time) and can hold the calls of a slot suspended until
// the test lets them go.
//
//   auto listener = std::make_shared<RecordingListener>();
//   ListenerWrap wrap(listener);
//   ...
//   ASSERT_TRUE(listener->wait_for([](auto& calls) { return calls.size() == 2; }));
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvo_client/listener/listener.h"
#include "runner/watch.h"

namespace orvo_client::testing {

// One recorded listener call; entries stay in calls_ in the order the calls started.
struct ListenerCall {
  int slot;
  std::string name;
  std::string args;  // the arguments, each as text, joined by blanks
  // Lets a test check which thread ran the handler.
  std::thread::id thread;
  std::chrono::steady_clock::time_point at;
  bool done = false;  // the call has completed
  // For example, name "on_user_left" and args "u1" give "on_user_left u1"; empty args give the
  // bare name.
  std::string line() const { return args.empty() ? name : name + " " + args; }
};

class RecordingListener : public ConferenceListener {
 public:
  using Calls = std::vector<ListenerCall>;

  // Returns a copy taken under the lock, so the caller can inspect it while new calls keep
  // arriving.
  Calls calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // "name args" of every call, in call order.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // The lock is held only while calls() copies the list, not while the lines are built.
    for (const auto& c : calls()) out.push_back(c.line());
    return out;
  }
  // Waits until `ready(calls)` holds, at most `timeout`.
  bool wait_for(const std::function<bool(const Calls&)>& ready,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    std::unique_lock lock(mutex_);
    // The predicate runs under the lock after each notification from record, once when a call is
    // appended and once when it is done; the result is false if it still fails when the timeout
    // ends.
    return changed_.wait_for(lock, timeout, [&] { return ready(calls_); });
  }
  bool wait_for_count(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    // Counts calls that have started, including ones still held; after hold(2), one on_user_joined
    // makes the count 1 at once.
    return wait_for([n](const Calls& c) { return c.size() >= n; }, timeout);
  }

  // Calls of `slot` that start from now on suspend until release(slot).
  void hold(int slot) {
    std::lock_guard lock(mutex_);
    // Replaces any gate already set for this slot; calls already waiting keep the receiver they
    // took.
    gates_[slot] = std::make_shared<Gate>();
  }
  void release(int slot) {
    std::shared_ptr<Gate> gate;
    {
      std::lock_guard lock(mutex_);
      auto found = gates_.find(slot);
      // Releasing a slot that is not held does nothing.
      if (found == gates_.end()) return;
      gate = found->second;
      // Erased before sending, so calls of this slot that start after release do not wait.
      gates_.erase(found);
    }
    // Sent outside the lock; every call of the slot waiting on this gate sees true and goes on.
    gate->open.send(true);
  }

  asio::awaitable<void> on_terminate(OrvoClientError error) override;
  asio::awaitable<void> on_recovered(std::vector<ConferenceUser> users, TalkingSet talking) override;
  asio::awaitable<void> on_user_joined(std::string_view user_id, std::string_view name) override;
  asio::awaitable<void> on_user_left(std::string_view user_id) override;
  asio::awaitable<void> on_peer_normal_state_updated(std::string_view user_id,
                                                     OrvoSdkRemoteDeviceState video,
                                                     std::uint32_t layers) override;
  asio::awaitable<void> on_peer_audio_state_updated(std::string_view user_id, bool has_audio) override;
  asio::awaitable<void> on_peer_screen_state_updated(std::string_view user_id,
                                                     OrvoSdkRemoteDeviceState video, bool has_audio,
                                                     std::uint32_t layers,
                                                     const orvo::data::Rectangle* rect) override;
  asio::awaitable<void> on_talking_state(std::string_view user_id, bool talking) override;
  asio::awaitable<void> on_my_talking_state(bool talking) override;
  asio::awaitable<void> on_my_camera_update(OrvoSdkMediaConnectState state) override;
  asio::awaitable<void> on_my_microphone_update(OrvoSdkMediaConnectState state) override;
  asio::awaitable<void> on_my_screen_update(OrvoSdkMediaConnectState state) override;
  asio::awaitable<void> on_my_mic_stats(std::uint64_t rtt, double jitter, double rate,
                                        std::uint64_t lost, double fraction) override;
  asio::awaitable<void> on_my_camera_stats(std::uint64_t rtt, double jitter, double rate,
                                           std::uint64_t lost, double fraction, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t fps,
                                           webrtc::QualityLimitationReason reason) override;
  asio::awaitable<void> on_my_screen_stats(std::uint64_t rtt, double jitter, double rate,
                                           std::uint64_t lost, double fraction, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t fps,
                                           webrtc::QualityLimitationReason reason) override;
  asio::awaitable<void> on_peer_camera_stats(std::string_view user_id, std::uint64_t rtt,
                                             double jitter, double rate, std::uint64_t lost,
                                             double fraction, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t fps) override;
  asio::awaitable<void> on_peer_screen_stats(std::string_view user_id, std::uint64_t rtt,
                                             double jitter, double rate, std::uint64_t lost,
                                             double fraction, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t fps) override;
  asio::awaitable<void> on_global_audio_stats(std::uint64_t rtt, double jitter, double rate,
                                              std::uint64_t lost, double fraction) override;

 private:
  // One watch created false: release sends true through open, and record takes the receiver from
  // seen.
  struct Gate {
    // Delegates so that both ends come from one runner::watch call.
    Gate() : Gate(runner::watch(false)) {}
    explicit Gate(std::pair<runner::WatchSender<bool>, runner::WatchReceiver<bool>> w)
        : open(std::move(w.first)), seen(std::move(w.second)) {}
    runner::WatchSender<bool> open;
    runner::WatchReceiver<bool> seen;
  };

  static std::string link(std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
                          double fraction);
  asio::awaitable<void> record(int slot, std::string name, std::string args);

  // Mutable so the const readers calls() and wait_for can lock and wait.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Calls calls_;
  // Keyed by slot; the shared pointer lets release take the gate out of the map and send after
  // unlocking.
  std::map<int, std::shared_ptr<Gate>> gates_;
};

}  // namespace orvo_client::testing
