// A host of the media SDK in the conference demo (scripts/demo_conference),
// built like any host: only the SDK's public headers, linked against
// liborvo_sdk.so and the media library.
//
//   orvo_demo_sdk_host NAME ID
//
// It wakes its own thread through a BaseSDKEvent of its own and drains the
// run loop there. It joins the demo's room, opens its microphone, shares a
// screen from a capturer of its own (frames made with I420Frame::Create),
// then the first screen of the SDK's capture collection, shows the first
// peer screen that comes on with a renderer of its own that counts frames,
// and quits. Every callback prints one line with the thread it came on.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvo_sdk/desktop_capturer.h"
#include "orvo_sdk/orvo_sdk.h"
#include "orvo_sdk/orvo_sdk_conference.h"
#include "orvo_sdk/video_frame.h"

namespace {

using Clock = std::chrono::steady_clock;
using velto::OrvoSDKErrorCode;

// Set during static initialisation ahead of main, so it names the thread that runs main, waits on
// HostEvent and drains the run loop.
const std::thread::id host_thread = std::this_thread::get_id();
const char* me = "host";
// Latched by say on the first line printed from any other thread. main reads it after
// OrvoSDKUninitialize and turns it into exit status 1.
std::atomic<bool> off_host_thread{false};

// Tags each line with NAME and whether it came on the host thread, then flushes at once so the
// line is out even when stdout is a pipe.
void say(const std::string& line) {
  const bool on_host = std::this_thread::get_id() == host_thread;
  if (!on_host) off_host_thread = true;
  std::printf("%s: %s (%s)\n", me, line.c_str(), on_host ? "host thread" : "ANOTHER THREAD");
  std::fflush(stdout);
}

std::string code(OrvoSDKErrorCode c) { return std::to_string(static_cast<int>(c)); }

// Wakes the host thread: the run loop calls Notify from whichever thread
// posted, once per burst.
class HostEvent : public velto::BaseSDKEvent {
 public:
  // The flag is set under the lock before notifying, so a wake that lands while the host is inside
  // OrvoSDKRun is not lost: the next Wait sees pending_ and returns at once.
  bool Notify() override {
    std::lock_guard lock(mutex_);
    pending_ = true;
    cv_.notify_one();
    return true;
  }
  // Returns on a pending wake or after at_most, whichever comes first, and clears the flag either
  // way. The timeout lets main check its deadline and step even when the SDK posts nothing.
  void Wait(std::chrono::milliseconds at_most) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, at_most, [&] { return pending_; });
    pending_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool pending_ = false;
};

// A screen of the host's own: a moving grey ramp, 10 frames a second.
class OwnCapturer : public velto::DesktopCapturerInterface {
 public:
  // The producing thread starts here. thread_ is declared last, so the lock, listener and flags it
  // uses are built before it runs. Until SetListener gives a listener, frames are made and
  // dropped.
  OwnCapturer() : thread_([this] { Produce(); }) {}
  // Produce sees stop_ only between frames, so the join can wait out one 100 ms sleep.
  ~OwnCapturer() override {
    stop_ = true;
    thread_.join();
  }
  // Taken under the lock Produce holds around OnFrame, so once this returns the old listener gets
  // no further frame.
  void SetListener(Listener* listener) override {
    std::lock_guard lock(mutex_);
    listener_ = listener;
  }
  unsigned Produced() const { return produced_; }

 private:
  void Produce() {
    constexpr unsigned kWidth = 640, kHeight = 360;
    // Packed I420 at 640x360: luma is 640x360 bytes, and each chroma plane is a quarter of that,
    // 320x180, held at 128 so the picture has no colour.
    std::vector<std::uint8_t> y(kWidth * kHeight), u(kWidth * kHeight / 4, 128),
        v(kWidth * kHeight / 4, 128);
    std::uint16_t sequence = 0;
    while (!stop_) {
      // Luma is the column plus 4 per frame, wrapping at 256: column 300 in frame 10 gives 340,
      // stored as 84, so the ramp slides 4 levels a frame.
      for (unsigned row = 0; row < kHeight; ++row)
        for (unsigned col = 0; col < kWidth; ++col)
          y[row * kWidth + col] = static_cast<std::uint8_t>(col + sequence * 4);
      // Strides equal the plane widths because the buffers are packed; a null result is skipped
      // below.
      auto frame = velto::I420Frame::Create(kWidth, kHeight, kWidth, kWidth / 2, kWidth / 2,
                                            y.data(), u.data(), v.data(), 0, velto::Rotation0);
      {
        std::lock_guard lock(mutex_);
        if (listener_ && frame) {
          // The sequence number advances only for delivered frames and wraps after 65535; the
          // rectangle covers the whole frame.
          listener_->OnFrame(sequence++, frame, {0, 0, int32_t{kWidth}, int32_t{kHeight}}, 0);
          ++produced_;
        }
      }
      // One frame per 100 ms gives about 10 frames a second, less the time spent filling luma.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  std::mutex mutex_;
  Listener* listener_ = nullptr;
  std::atomic<unsigned> produced_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Counts the frames the SDK shows it, from any thread.
class CountingRender : public velto::VideoRenderInterface {
 public:
  // Fields are atomic because this may run on any thread while main reads them. Width and height
  // are the last frame's, and null frames are neither counted nor measured.
  int OnFrame(velto::ref_ptr<velto::BaseVideoFrame> frame) override {
    if (frame) {
      width_ = frame->Width();
      height_ = frame->Height();
      ++frames_;
    }
    return 0;
  }
  unsigned frames() const { return frames_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  std::atomic<unsigned> frames_{0};
  std::atomic<int> width_{0}, height_{0};
};

// Each of these lookups names values by position in its table and prints '?' past its end, here
// from 7 up.
const char* device_state(OrvoSdkRemoteDeviceState s) {
  static const char* const names[] = {"Off",          "RemotePaused", "On",    "Connecting",
                                      "Disconnected", "Receiving",    "Paused"};
  return s < 7 ? names[s] : "?";
}
const char* connect_state(OrvoSdkMediaConnectState s) {
  static const char* const names[] = {"Closed", "Connecting", "Disconnected", "Connected", "Paused"};
  return s < 5 ? names[s] : "?";
}
const char* operation(OrvoOperation op) {
  static const char* const names[] = {"OpenMic",       "CloseMic",   "OpenMyScreen",
                                      "CloseMyScreen", "ShowScreen", "HideScreen",
                                      "PauseScreen",   "ResumeScreen", "Leave"};
  return op < 9 ? names[op] : "?";
}

// What the callbacks learnt; only the host thread touches it.
struct Host : velto::OrvoSDKConference::Listener, velto::OrvoSDKConference::Callback {
  // Empty until OnJoined; the Joining step waits for it and stops the process on any code but
  // Success.
  std::optional<OrvoSDKErrorCode> joined;
  bool left = false;
  bool hidden = false;
  std::string peer_on;  // a peer whose screen is on
  // Counts reports that show frames flowing. main resets it when it switches to the collection's
  // screen, so the next step waits for that source's own frames.
  unsigned screen_stats_with_frames = 0;
  OrvoSDKErrorCode last_result = OrvoSDKErrorCode::Success;

  void OnJoined(OrvoSDKErrorCode c) override {
    say("OnJoined code " + code(c));
    joined = c;
  }
  // Only Leave and HideScreen outcomes set flags the steps wait on; every outcome overwrites
  // last_result.
  void OnResult(OrvoOperation op, OrvoSDKErrorCode c) override {
    say(std::string("OnResult ") + operation(op) + " code " + code(c));
    if (op == OrvoOperation_Leave) left = true;
    if (op == OrvoOperation_HideScreen) hidden = true;
    last_result = c;
  }
  void OnTerminate(OrvoSDKErrorCode c) override { say("OnTerminate code " + code(c)); }
  void OnUserJoined(const char* id, const char* name) override {
    say(std::string("OnUserJoined ") + id + " '" + name + "'");
  }
  void OnUserLeft(const char* id) override { say(std::string("OnUserLeft ") + id); }
  void OnPeerAudioStateUpdated(const char* id, bool has_audio) override {
    say(std::string("OnPeerAudioStateUpdated ") + id + (has_audio ? " audio" : " no audio"));
  }
  void OnPeerScreenStateUpdated(const char* id, OrvoSdkRemoteDeviceState s, bool, unsigned layers,
                                std::optional<OrvoSdkRectangle>&) override {
    say(std::string("OnPeerScreenStateUpdated ") + id + " " + device_state(s) + ", " +
        std::to_string(layers) + " layers");
    // Keeps the first peer whose screen is neither Off nor RemotePaused; later peers and later
    // state changes, even to Off, leave it as it is.
    if (s != OrvoSdkRemoteDeviceState_Off && s != OrvoSdkRemoteDeviceState_RemotePaused &&
        peer_on.empty())
      peer_on = id;
  }
  void OnMyMicrophoneUpdate(OrvoSdkMediaConnectState s) override {
    say(std::string("OnMyMicrophoneUpdate ") + connect_state(s));
  }
  void OnMyScreenUpdate(OrvoSdkMediaConnectState s) override {
    say(std::string("OnMyScreenUpdate ") + connect_state(s));
  }
  void OnPeerTalkingState(const char* id, bool talking) override {
    say(std::string("OnPeerTalkingState ") + id + (talking ? " talking" : " silent"));
  }
  void OnMyScreenStats(std::uint64_t rtt, double, double rate, std::uint64_t, double, unsigned w,
                       unsigned h, unsigned fps, const char* reason) override {
    say("OnMyScreenStats rtt " + std::to_string(rtt) + " ms, " + std::to_string(int(rate)) +
        " B/s, " + std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(fps) +
        ", limited by " + reason);
    // A report with zero width or zero fps shows no frames sent yet, so it is not counted.
    if (w > 0 && fps > 0) ++screen_stats_with_frames;
  }
  void OnMyMicStats(std::uint64_t rtt, double, double rate, std::uint64_t, double) override {
    say("OnMyMicStats rtt " + std::to_string(rtt) + " ms, " + std::to_string(int(rate)) + " B/s");
  }
  void OnPeerScreenStats(const char* id, std::uint64_t, double, double rate, std::uint64_t, double,
                         unsigned w, unsigned h, unsigned fps) override {
    say(std::string("OnPeerScreenStats ") + id + " " + std::to_string(int(rate)) + " B/s, " +
        std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(fps));
  }
  void OnGlobalMicStats(std::uint64_t rtt, double, double rate, std::uint64_t, double) override {
    say("OnGlobalMicStats rtt " + std::to_string(rtt) + " ms, " + std::to_string(int(rate)) +
        " B/s");
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s NAME ID\n", argv[0]);
    return 2;
  }
  me = argv[1];
  // The ref_ptr holds the event through main; OrvoSDKInitialize gets only the raw pointer.
  velto::ref_ptr<HostEvent> event(new HostEvent);
  if (auto c = velto::OrvoSDKInitialize(velto::OrvoSDKEnvironment::Alpha,
                                        velto::OrvoSDKLogLevel::Info, event.get());
      c != OrvoSDKErrorCode::Success) {
    say("OrvoSDKInitialize failed: " + code(c));
    return 1;
  }
  Host host;
  // host serves as both listener and callback and is not owned, so the conference is released at
  // the end of main while host is still in scope.
  auto conference = velto::OrvoSDKConference::Make(&host, &host);
  velto::ref_ptr<OwnCapturer> own(new OwnCapturer);
  velto::ref_ptr<CountingRender> render(new CountingRender);
  velto::ref_ptr<velto::DesktopCapturerCollection> collection;

  // Each step waits for what the one before it started; the whole demo
  // gives up after a minute.
  enum class Step { Joining, SharingOwn, SharingCollection, Hiding, Leaving, Done } step = Step::Joining;
  bool showing = false;
  const auto give_up = Clock::now() + std::chrono::seconds(60);
  int status = 0;
  // The returned code is printed; the join's outcome arrives later through OnJoined.
  say(std::string("Join ") + code(conference->Join(argv[1], argv[2], "demo-user-token", "demo-room")));
  while (step != Step::Done) {
    if (Clock::now() > give_up) {
      say("gave up waiting");
      status = 1;
      break;
    }
    // Every Host callback runs inside OrvoSDKRun on this thread, so the switch below sees what
    // this drain delivered.
    event->Wait(std::chrono::milliseconds(100));
    velto::OrvoSDKRun();
    switch (step) {
      case Step::Joining:
        if (!host.joined) break;
        if (*host.joined != OrvoSDKErrorCode::Success) return 1;
        say("OpenMyMicrophone " + code(conference->OpenMyMicrophone()));
        // The own capturer is the video source; no audio source is shared.
        say("OpenMyScreen (own capturer) " + code(conference->OpenMyScreen(own.get(), nullptr)));
        step = Step::SharingOwn;
        break;
      case Step::SharingOwn:
        if (host.screen_stats_with_frames == 0) break;
        say("own capturer made " + std::to_string(own->Produced()) + " frames");
        say("CloseMyScreen " + code(conference->CloseMyScreen()));
        collection = velto::DesktopCapturerCollection::Make();
        if (!collection || collection->Count() == 0) {
          say("no capture collection");
          status = 1;
          step = Step::Leaving;
          conference->Quit();
          break;
        }
        // Select the first source and start it, then reset the stats count so the next step waits
        // for frames from this source rather than from the own capturer.
        collection->Select(collection->Get(0).get());
        collection->SelectedSource()->Start();
        host.screen_stats_with_frames = 0;
        say(std::string("OpenMyScreen (") + collection->SelectedSource()->Title() + ") " +
            code(conference->OpenMyScreen(collection->Capturer().get(), nullptr)));
        step = Step::SharingCollection;
        break;
      case Step::SharingCollection:
        // Needs all three: the collection's frames reported as sent, ShowScreen issued, and at
        // least 20 frames at the renderer.
        if (host.screen_stats_with_frames == 0 || !showing ||
            render->frames() < 20)
          break;
        say("the renderer showed " + std::to_string(render->frames()) + " frames of " +
            std::to_string(render->width()) + "x" + std::to_string(render->height()));
        say("HideScreen " + code(conference->HideScreen()));
        say("CloseMyScreen " + code(conference->CloseMyScreen()));
        collection->SelectedSource()->Stop();
        step = Step::Hiding;
        break;
      case Step::Hiding:
        // A quit overtakes the operations still queued: wait for the hide.
        if (!host.hidden) break;
        conference->Quit();
        step = Step::Leaving;
        break;
      case Step::Leaving:
        // Quit's outcome arrives as OnResult(Leave), which sets left.
        if (host.left) step = Step::Done;
        break;
      case Step::Done:
        break;
    }
    // ShowScreen is issued once, on the first pass after a peer's screen comes on, in any step
    // before Hiding, Joining included. Enum class values compare by declaration order.
    if (!showing && !host.peer_on.empty() && step < Step::Hiding) {
      say("ShowScreen " + host.peer_on + " " +
          code(conference->ShowScreen(host.peer_on.c_str(), render.get())));
      showing = true;
    }
  }
  // Releases the conference while host is still alive and before the SDK is counted down.
  conference = nullptr;
  velto::OrvoSDKUninitialize();
  if (off_host_thread) {
    say("a callback came on another thread than the host's");
    status = 1;
  }
  say(status == 0 ? "done" : "failed");
  return status;
}
