// One reference to a reference-counted media object of the media library
// (video source, desktop source, audio source, video renderer).
#pragma once

namespace webrtc {

class RtcObject {
 public:
  // Takes a reference of its own; the caller keeps its reference.
  static RtcObject adopt(void* object);
  RtcObject clone() const;

  RtcObject(RtcObject&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  RtcObject& operator=(RtcObject&& other) noexcept;
  ~RtcObject();

  void* get() const { return object_; }
  // The same outside object.
  friend bool operator==(const RtcObject& a, const RtcObject& b) { return a.object_ == b.object_; }

 private:
  explicit RtcObject(void* object) : object_(object) {}
  void* object_;
};

}  // namespace webrtc
