// What the tests read back from the media-library model.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/mova_rtc/mova_rtc_test_control.h"
#include "webrtc/peer_connection_listener.h"

namespace webrtc_async::testing {

inline std::string calls() {
  std::string log(1 << 16, '\0');
  log.resize(std::min(mova_test_call_log(log.data(), log.size()), log.size() - 1));
  return log;
}

inline std::string faults() {
  char buf[4096];
  mova_test_faults(buf, sizeof buf);
  return buf;
}

// Runner threads release their objects after their last task, shortly after
// the last handle went: wait for them a little.
inline bool all_released() {
  for (int i = 0; i < 400; ++i) {
    mova_test_flush_events();
    bool none = true;
    for (auto kind : {MOVA_TEST_CONTEXT, MOVA_TEST_PC, MOVA_TEST_LISTENER, MOVA_TEST_STRING,
                      MOVA_TEST_MEDIA})
      none = none && mova_test_live(kind) == 0;
    if (none) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A fixture's last check of the model once its objects are dropped: every
// object given back and no fault recorded; then the model is cleared, so
// that nothing it holds reaches the next test in this process.
inline void expect_released_and_reset() {
  EXPECT_TRUE(all_released());
  EXPECT_EQ(faults(), "");
  mova_test_reset();
}

// Frames a model renderer has drawn.
inline std::uint64_t renderer_frames(void* render) {
  return mova_test_renderer_frames(render, nullptr, nullptr, nullptr);
}
// Waits until the renderer has drawn a frame.
inline bool wait_renderer_frames(void* render,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (renderer_frames(render) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return renderer_frames(render) > 0;
}

struct IgnoreEvents : webrtc::PeerConnectionListener {
  void on_negotiation_needed(uint64_t, uint32_t) override {}
  void on_ice_connection_change(uint64_t, webrtc::IceConnectionState) override {}
  void on_local_candidate(uint64_t, std::string_view, std::string_view, int32_t,
                          std::string_view) override {}
  void on_media_source_ended(uint64_t) override {}
};

}  // namespace webrtc_async::testing
