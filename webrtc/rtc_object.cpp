/*
 * Holds one reference to a library object: adopt and clone each add one, destruction and
 * move-assignment release the held one, and a move leaves the source empty.
 */
#include "webrtc/rtc_object.h"

#include "platform/mova_rtc/mova_rtc.h"

namespace webrtc {

RtcObject RtcObject::adopt(void* object) {
  add_ref_count(object);
  return RtcObject(object);
}

RtcObject RtcObject::clone() const { return adopt(object_); }

RtcObject& RtcObject::operator=(RtcObject&& other) noexcept {
  if (this != &other) {
    if (object_) release_ref_count(object_);
    object_ = other.object_;
    other.object_ = nullptr;
  }
  return *this;
}

RtcObject::~RtcObject() {
  if (object_) release_ref_count(object_);
}

}  // namespace webrtc
