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

struct ListenerCall {
  int slot;
  std::string name;
  std::string args;  // the arguments, each as text, joined by blanks
  std::thread::id thread;
  std::chrono::steady_clock::time_point at;
  bool done = false;  // the call has completed
  std::string line() const { return args.empty() ? name : name + " " + args; }
};

class RecordingListener : public ConferenceListener {
 public:
  using Calls = std::vector<ListenerCall>;

  Calls calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // "name args" of every call, in call order.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& c : calls()) out.push_back(c.line());
    return out;
  }
  // Waits until `ready(calls)` holds, at most `timeout`.
  bool wait_for(const std::function<bool(const Calls&)>& ready,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ready(calls_); });
  }
  bool wait_for_count(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    return wait_for([n](const Calls& c) { return c.size() >= n; }, timeout);
  }

  // Calls of `slot` that start from now on suspend until release(slot).
  void hold(int slot) {
    std::lock_guard lock(mutex_);
    gates_[slot] = std::make_shared<Gate>();
  }
  void release(int slot) {
    std::shared_ptr<Gate> gate;
    {
      std::lock_guard lock(mutex_);
      auto found = gates_.find(slot);
      if (found == gates_.end()) return;
      gate = found->second;
      gates_.erase(found);
    }
    gate->open.send(true);
  }

  asio::awaitable<void> on_terminate(OrvoClientError error) override {
    co_await record(0, "on_terminate", error.display());
  }
  asio::awaitable<void> on_recovered(std::vector<ConferenceUser> users, TalkingSet talking) override {
    std::vector<std::string> ids;
    for (auto& u : users) ids.push_back(u.id);
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> talkers(talking.begin(), talking.end());
    std::sort(talkers.begin(), talkers.end());
    co_await record(1, "on_recovered",
                    fmt::format("[{}] [{}]", fmt::join(ids, ","), fmt::join(talkers, ",")));
  }
  asio::awaitable<void> on_user_joined(std::string_view user_id, std::string_view name) override {
    co_await record(2, "on_user_joined", fmt::format("{} {}", user_id, name));
  }
  asio::awaitable<void> on_user_left(std::string_view user_id) override {
    co_await record(3, "on_user_left", std::string(user_id));
  }
  asio::awaitable<void> on_peer_normal_state_updated(std::string_view user_id,
                                                     OrvoSdkRemoteDeviceState video,
                                                     std::uint32_t layers) override {
    co_await record(4, "on_peer_normal_state_updated",
                    fmt::format("{} {} {}", user_id, int(video), layers));
  }
  asio::awaitable<void> on_peer_audio_state_updated(std::string_view user_id, bool has_audio) override {
    co_await record(6, "on_peer_audio_state_updated", fmt::format("{} {}", user_id, has_audio));
  }
  asio::awaitable<void> on_peer_screen_state_updated(std::string_view user_id,
                                                     OrvoSdkRemoteDeviceState video, bool has_audio,
                                                     std::uint32_t layers,
                                                     const orvo::data::Rectangle* rect) override {
    std::string r = rect ? fmt::format("{},{},{},{}", rect->left, rect->top, rect->width, rect->height)
                         : "none";
    co_await record(7, "on_peer_screen_state_updated",
                    fmt::format("{} {} {} {} {}", user_id, int(video), has_audio, layers, r));
  }
  asio::awaitable<void> on_talking_state(std::string_view user_id, bool talking) override {
    co_await record(8, "on_talking_state", fmt::format("{} {}", user_id, talking));
  }
  asio::awaitable<void> on_my_talking_state(bool talking) override {
    co_await record(9, "on_my_talking_state", fmt::format("{}", talking));
  }
  asio::awaitable<void> on_my_camera_update(OrvoSdkMediaConnectState state) override {
    co_await record(10, "on_my_camera_update", fmt::format("{}", int(state)));
  }
  asio::awaitable<void> on_my_microphone_update(OrvoSdkMediaConnectState state) override {
    co_await record(11, "on_my_microphone_update", fmt::format("{}", int(state)));
  }
  asio::awaitable<void> on_my_screen_update(OrvoSdkMediaConnectState state) override {
    co_await record(12, "on_my_screen_update", fmt::format("{}", int(state)));
  }
  asio::awaitable<void> on_my_mic_stats(std::uint64_t rtt, double jitter, double rate,
                                        std::uint64_t lost, double fraction) override {
    co_await record(13, "on_my_mic_stats", link(rtt, jitter, rate, lost, fraction));
  }
  asio::awaitable<void> on_my_camera_stats(std::uint64_t rtt, double jitter, double rate,
                                           std::uint64_t lost, double fraction, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t fps,
                                           webrtc::QualityLimitationReason reason) override {
    co_await record(14, "on_my_camera_stats",
                    fmt::format("{} {} {} {} {}", link(rtt, jitter, rate, lost, fraction), width,
                                height, fps, webrtc::display(reason)));
  }
  asio::awaitable<void> on_my_screen_stats(std::uint64_t rtt, double jitter, double rate,
                                           std::uint64_t lost, double fraction, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t fps,
                                           webrtc::QualityLimitationReason reason) override {
    co_await record(15, "on_my_screen_stats",
                    fmt::format("{} {} {} {} {}", link(rtt, jitter, rate, lost, fraction), width,
                                height, fps, webrtc::display(reason)));
  }
  asio::awaitable<void> on_peer_camera_stats(std::string_view user_id, std::uint64_t rtt,
                                             double jitter, double rate, std::uint64_t lost,
                                             double fraction, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t fps) override {
    co_await record(16, "on_peer_camera_stats",
                    fmt::format("{} {} {} {} {}", user_id, link(rtt, jitter, rate, lost, fraction),
                                width, height, fps));
  }
  asio::awaitable<void> on_peer_screen_stats(std::string_view user_id, std::uint64_t rtt,
                                             double jitter, double rate, std::uint64_t lost,
                                             double fraction, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t fps) override {
    co_await record(17, "on_peer_screen_stats",
                    fmt::format("{} {} {} {} {}", user_id, link(rtt, jitter, rate, lost, fraction),
                                width, height, fps));
  }
  asio::awaitable<void> on_global_audio_stats(std::uint64_t rtt, double jitter, double rate,
                                              std::uint64_t lost, double fraction) override {
    co_await record(18, "on_global_audio_stats", link(rtt, jitter, rate, lost, fraction));
  }

 private:
  struct Gate {
    Gate() : Gate(runner::watch(false)) {}
    explicit Gate(std::pair<runner::WatchSender<bool>, runner::WatchReceiver<bool>> w)
        : open(std::move(w.first)), seen(std::move(w.second)) {}
    runner::WatchSender<bool> open;
    runner::WatchReceiver<bool> seen;
  };

  static std::string link(std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
                          double fraction) {
    return fmt::format("{} {} {} {} {}", rtt, jitter, rate, lost, fraction);
  }

  asio::awaitable<void> record(int slot, std::string name, std::string args) {
    std::optional<runner::WatchReceiver<bool>> gate;
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      index = calls_.size();
      calls_.push_back({slot, std::move(name), std::move(args), std::this_thread::get_id(),
                        std::chrono::steady_clock::now()});
      if (auto found = gates_.find(slot); found != gates_.end()) gate.emplace(found->second->seen);
    }
    changed_.notify_all();
    if (gate) {
      while (!gate->borrow()) {
        auto next = co_await gate->changed();
        if (!next) break;
      }
    }
    {
      std::lock_guard lock(mutex_);
      calls_[index].done = true;
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Calls calls_;
  std::map<int, std::shared_ptr<Gate>> gates_;
};

}  // namespace orvo_client::testing
