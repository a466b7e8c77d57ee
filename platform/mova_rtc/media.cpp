// Media objects on the model's connections: the references it holds, the
// frames a receiving connection renders and the frames a desktop source sends,
// and the model's own test sources and renderers.
#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "platform/mova_rtc/peer_connection.h"

namespace mova {
namespace {

// Reads the real steady clock, not the test clock `clock_ms`, so frame pacing keeps running while
// a test has frozen or stepped the model clock.
uint64_t steady_now_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// A synthetic frame: a luma ramp that moves with the frame number, grey chroma.
class ModelFrame : public velto::I420Frame {
 public:
  // Each luma byte is (column + row + number) truncated to 8 bits; for example column 10, row 5,
  // frame 300 gives 315, stored as 59. Both chroma planes are filled with 128, and `v_` starts as
  // a copy of `u_`.
  ModelFrame(int width, int height, int64_t timestamp, uint64_t number)
      : width_(width), height_(height), timestamp_(timestamp),
        y_(static_cast<size_t>(width * height)),
        u_(ChromaWidth() * ChromaHeight(), 128), v_(u_) {
    for (int r = 0; r < height; ++r)
      for (int c = 0; c < width; ++c)
        y_[static_cast<size_t>(r * width + c)] = static_cast<uint8_t>(c + r + number);
  }
  velto::VideoFrameRotation Rotation() const override { return velto::Rotation0; }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  int64_t Timestamp() const override { return timestamp_; }
  velto::ref_ptr<velto::NV12Frame> ToNV12() const override { return nullptr; }
  // Duplicates all three planes through the private copy constructor, so the copy shares no
  // buffers with this frame.
  velto::ref_ptr<velto::I420Frame> Copy() const override {
    auto* copy = new ModelFrame(*this);
    return velto::ref_ptr<velto::I420Frame>(copy);
  }
  int StrideY() const override { return width_; }
  int StrideU() const override { return static_cast<int>(ChromaWidth()); }
  int StrideV() const override { return static_cast<int>(ChromaWidth()); }
  const uint8_t* DataY() const override { return y_.data(); }
  const uint8_t* DataU() const override { return u_.data(); }
  const uint8_t* DataV() const override { return v_.data(); }

 private:
  ModelFrame(const ModelFrame&) = default;
  int width_, height_;
  int64_t timestamp_;
  std::vector<uint8_t> y_, u_, v_;
};

// Stamps the frame with the model's test clock, so a frozen clock gives every frame the same
// timestamp.
velto::ref_ptr<velto::I420Frame> make_frame(int width, int height, uint64_t number) {
  return velto::ref_ptr<velto::I420Frame>(
      new ModelFrame(width, height, static_cast<int64_t>(clock_ms()), number));
}

// Delivers frames to the renderers of receiving video connections once ICE
// has connected, each at its connection's frame rate.
class FramePump {
 public:
  // Registers a connection at most once, comparing against the weak pointers that are still alive.
  // The first call starts the detached pacing thread, which may use `this` because `pump()` never
  // destroys its instance.
  void add(const std::shared_ptr<PcShared>& shared) {
    std::lock_guard lock(mutex_);
    for (const auto& w : pcs_)
      if (w.lock() == shared) return;
    pcs_.push_back(shared);
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
  }

 private:
  // Every 2 ms: drops expired connections, takes strong references under the lock, then delivers
  // outside it so slow renderers do not block `add`.
  void run() {
    for (;;) {
      std::vector<std::shared_ptr<PcShared>> due;
      {
        std::lock_guard lock(mutex_);
        std::erase_if(pcs_, [](const auto& w) { return w.expired(); });
        for (const auto& w : pcs_)
          if (auto s = w.lock()) due.push_back(std::move(s));
      }
      for (const auto& s : due) deliver(*s);
      // Drops the strong references before sleeping, so a connection released elsewhere is not
      // kept alive through the pause.
      due.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Returns early unless `ice_state` is 2 or 3, the connection is open, it receives video and its
  // next frame is due.
  static void deliver(PcShared& shared) {
    const uint32_t ice = shared.ice_state.load();
    if (ice != 2 && ice != 3) return;
    // Held for the whole delivery, including the `OnFrame` calls, so `remove_renders` waits for an
    // in-flight frame before it releases the renderers.
    std::lock_guard delivering(shared.delivery);
    std::vector<velto::VideoRenderInterface*> targets;
    uint64_t number = 0;
    {
      std::lock_guard lock(shared.mutex);
      const uint64_t now = steady_now_ms();
      if (shared.closed || !shared.receives_video || now < shared.next_frame_ms) return;
      // A frame rate of 0 is treated as 1. The next frame is due 1000 / fps ms later, so 30 fps
      // gives 33 ms, which the 2 ms loop rounds up to about 30 frames per second.
      const uint32_t fps = std::max<uint32_t>(settings_of(shared.pc_id).frame_rate, 1);
      shared.next_frame_ms = now + 1000 / fps;
      for (const auto& h : shared.renders)
        if (h.render) targets.push_back(h.render);
      // Counts only deliveries that found the connection due, and the count is taken even when no
      // renderer is attached. The numbers feed the moving luma ramp.
      number = shared.frames_delivered++;
    }
    if (targets.empty()) return;
    auto frame = make_frame(320, 180, number);
    // The connection holds its renderers' references until removal, which
    // waits for this delivery.
    for (auto* r : targets) r->OnFrame(frame);
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<PcShared>> pcs_;
  bool started_ = false;
};

FramePump& pump() {
  static FramePump* p = new FramePump;  // its thread runs for the process
  return *p;
}

}  // namespace

// What a sending connection hands its desktop source: frames that feed the
// connection's media-source statistics.
class DesktopFrames : public velto::DesktopCapturerInterface::Listener {
 public:
  explicit DesktopFrames(std::weak_ptr<PcShared> shared) : shared_(std::move(shared)) {}
  // Frames with a nonzero status, null frames and frames arriving after the connection is gone are
  // ignored. `source_frame_times` holds the times of frames from the last second: with `now` at
  // 5000 and times 3990, 4000 and 4500, the first two are dropped.
  void OnFrame(uint16_t, velto::ref_ptr<velto::I420Frame> frame, const velto::CaptureRect&,
               int status) override {
    auto shared = shared_.lock();
    if (!shared || status != 0 || !frame) return;
    const uint64_t now = clock_ms();
    std::lock_guard lock(shared->mutex);
    ++shared->source_frames;
    shared->source_width = frame->Width();
    shared->source_height = frame->Height();
    shared->source_frame_times.push_back(now);
    while (!shared->source_frame_times.empty() && shared->source_frame_times.front() + 1000 <= now)
      shared->source_frame_times.pop_front();
  }

 private:
  std::weak_ptr<PcShared> shared_;
};

// Takes one reference for the holder. `render` and `capturer` are null when the object is not of
// that interface, and the pointer must have been handed out as a `velto::RefCountInterface*`.
Held hold_object(void* object) {
  auto* counted = static_cast<velto::RefCountInterface*>(object);
  counted->AddRef();
  return {counted, dynamic_cast<velto::VideoRenderInterface*>(counted),
          dynamic_cast<velto::DesktopCapturerInterface*>(counted)};
}

// Resets `held` after releasing, so a second call on the same holder releases nothing.
void let_go(Held& held) {
  if (held.object) held.object->Release();
  held = {};
}

// The shared state owns the listener, keeping it alive while the capturer keeps its raw pointer.
// The counters are cleared before `SetListener`, which runs outside `shared->mutex` because a
// source may call `OnFrame`, which takes that mutex, from inside its own lock.
void attach_desktop(Pc& pc) {
  if (!pc.desktop_source.capturer) return;
  auto listener = std::make_shared<DesktopFrames>(pc.shared);
  {
    std::lock_guard lock(pc.shared->mutex);
    pc.shared->desktop_listener = listener;
    pc.shared->source_frames = 0;
    pc.shared->source_frame_times.clear();
  }
  pc.desktop_source.capturer->SetListener(listener.get());
}

// Unhooks the source before destroying the listener. With `TestDesktopSource` this waits for any
// `push` in progress. As in `attach_desktop`, `SetListener` runs before `shared->mutex` is taken,
// to avoid a lock-order deadlock with `OnFrame`.
void detach_desktop(Pc& pc) {
  if (pc.desktop_source.capturer) pc.desktop_source.capturer->SetListener(nullptr);
  std::lock_guard lock(pc.shared->mutex);
  pc.shared->desktop_listener.reset();
}

void start_frames(const std::shared_ptr<PcShared>& shared) { pump().add(shared); }

// Marks the connection closed so that later `deliver` calls return early. Each renderer receives a
// null frame as a final clear before its reference is released.
void remove_renders(PcShared& shared) {
  std::lock_guard delivering(shared.delivery);
  std::vector<Held> renders;
  {
    std::lock_guard lock(shared.mutex);
    shared.closed = true;
    renders.swap(shared.renders);
  }
  for (auto& h : renders) {
    if (h.render) h.render->OnFrame(nullptr);
    let_go(h);
  }
}

}  // namespace mova

namespace {

// The model's own renderer, for tests and C clients: counts what it is shown.
class TestRenderer : public velto::VideoRenderInterface {
 public:
  TestRenderer() { mova::register_handle(this, MOVA_TEST_MEDIA); }
  // A null frame counts as a clear and leaves the last frame's size and format unchanged.
  int OnFrame(velto::ref_ptr<velto::BaseVideoFrame> frame) override {
    std::lock_guard lock(mutex_);
    if (!frame) {
      ++cleared_;
      return 0;
    }
    ++frames_;
    width_ = frame->Width();
    height_ = frame->Height();
    i420_ = frame->GetI420() != nullptr && frame->DataSize() > 0;
    return 0;
  }
  // Any output pointer may be null. Width and height read -1 when the most recent frame had no
  // I420 data.
  uint64_t read(int* width, int* height, uint64_t* cleared) {
    std::lock_guard lock(mutex_);
    if (width) *width = i420_ ? width_ : -1;
    if (height) *height = i420_ ? height_ : -1;
    if (cleared) *cleared = cleared_;
    return frames_;
  }

 protected:
  ~TestRenderer() override { mova::release_handle(this, MOVA_TEST_MEDIA, "release_ref_count"); }

 private:
  std::mutex mutex_;
  uint64_t frames_ = 0, cleared_ = 0;
  int width_ = 0, height_ = 0;
  bool i420_ = false;
};

// The model's own desktop source: frames are pushed by the test.
class TestDesktopSource : public velto::DesktopCapturerInterface {
 public:
  TestDesktopSource() { mova::register_handle(this, MOVA_TEST_MEDIA); }
  void SetListener(Listener* listener) override {
    std::lock_guard lock(mutex_);
    listener_ = listener;
  }
  // Returns 1 when a frame reached a listener and 0 when none is set. The 16-bit `sequence_`
  // serves as both the frame id and the ramp number, and it wraps after 65535.
  int push(int width, int height) {
    // Delivered under the lock, so that SetListener(nullptr) waits for it.
    std::lock_guard lock(mutex_);
    if (!listener_) return 0;
    listener_->OnFrame(sequence_, mova::make_frame(width, height, sequence_),
                       {0, 0, width, height}, 0);
    ++sequence_;
    return 1;
  }

 protected:
  ~TestDesktopSource() override {
    mova::release_handle(this, MOVA_TEST_MEDIA, "release_ref_count");
  }

 private:
  std::mutex mutex_;
  Listener* listener_ = nullptr;
  uint16_t sequence_ = 0;
};

template <class T>
T* model_object(void* object) {
  // Renderers, desktop sources and plain media objects all register as `MOVA_TEST_MEDIA`, so
  // `dynamic_cast` returns null when a handle of the wrong class is passed.
  if (!object || !mova::is_live(object, MOVA_TEST_MEDIA)) return nullptr;
  return dynamic_cast<T*>(static_cast<velto::RefCountInterface*>(object));
}

}  // namespace

extern "C" {

// The caller receives the one reference. The cast to `velto::RefCountInterface*` is needed because
// every consumer casts the `void*` back to that type.
void* mova_test_new_renderer(void) {
  auto* r = new TestRenderer;
  r->AddRef();
  return static_cast<velto::RefCountInterface*>(r);
}

void* mova_test_new_desktop_source(void) {
  auto* s = new TestDesktopSource;
  s->AddRef();
  return static_cast<velto::RefCountInterface*>(s);
}

// Non-positive sizes and handles that are not live test desktop sources return 0 without pushing.
int32_t mova_test_push_desktop_frame(void* source, int32_t width, int32_t height) {
  auto* s = model_object<TestDesktopSource>(source);
  return s && width > 0 && height > 0 ? s->push(width, height) : 0;
}

uint64_t mova_test_renderer_frames(void* render, int32_t* width, int32_t* height,
                                   uint64_t* cleared) {
  auto* r = model_object<TestRenderer>(render);
  return r ? r->read(width, height, cleared) : 0;
}

}  // extern "C"
