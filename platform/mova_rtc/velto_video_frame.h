// The reference-counted video frames that cross between the media library,
// capture and rendering. Getters are const; frames never change once made.
#pragma once

#include <cstdint>

#include "platform/mova_rtc/velto_ref_count.h"
#include "platform/mova_rtc/velto_ref_ptr.h"

namespace velto {

// Each value equals its angle in degrees, so it can be used directly as a rotation angle.
enum VideoFrameRotation {
  Rotation0 = 0,
  Rotation90 = 90,
  Rotation180 = 180,
  Rotation270 = 270,
};

// Byte 0: colour space (0 unknown, 1 BT.601, 2 BT.709, 3 BT.2020); byte 1:
// range (0 unknown, 1 limited, 2 full).
struct VideoColorInfo {
  // Zero, the default for both bytes, means unknown, so a default-constructed VideoColorInfo says
  // nothing about colour.
  uint8_t space = 0;
  uint8_t range = 0;
};

// Declared ahead so that the base class can return typed pointers without the subclasses'
// definitions.
class I420Frame;
class NV12Frame;
class Texture2DFrame;  // declared by the renderer's headers

// Frames are shared through a reference count. Each typed getter returns null here, and I420Frame
// and NV12Frame each override their own getter to return `this`, so callers branch on GetType or
// on a non-null getter instead of casting.
class BaseVideoFrame : public RefCountInterface {
 public:
  enum Type { I420 = 0, NV12 = 1, Texture2D = 2 };

  // Virtual, so that releasing the last reference through a base pointer destroys the whole frame.
  virtual ~BaseVideoFrame() = default;
  virtual Type GetType() const = 0;
  virtual const I420Frame* GetI420() const { return nullptr; }
  virtual const NV12Frame* GetNV12() const { return nullptr; }
  virtual const Texture2DFrame* GetTexture2D() const { return nullptr; }
  virtual VideoFrameRotation Rotation() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual uint32_t DataSize() const = 0;
  virtual int64_t Timestamp() const = 0;  // milliseconds
  // Frames without colour information report both bytes as unknown.
  virtual VideoColorInfo ColorInfo() const { return {}; }

 protected:
  // Protected: frames are made only through subclasses, such as the Create functions below.
  BaseVideoFrame() = default;
};

class I420Frame : public BaseVideoFrame {
 public:
  // Implemented by the media SDK: copies the three planes into a new frame.
  static ref_ptr<I420Frame> Create(unsigned width, unsigned height, unsigned stride_y,
                                   unsigned stride_u, unsigned stride_v, const uint8_t* y,
                                   const uint8_t* u, const uint8_t* v, uint64_t timestamp_ms,
                                   VideoFrameRotation rotation);

  ~I420Frame() override = default;
  Type GetType() const override { return I420; }
  const I420Frame* GetI420() const override { return this; }
  const NV12Frame* GetNV12() const override { return nullptr; }
  const Texture2DFrame* GetTexture2D() const override { return nullptr; }
  // Counts whole rows, including stride padding: 640x360 with strides 640, 320 and 320 gives
  // 640*360 + 180*(320+320) = 345600 bytes.
  uint32_t DataSize() const override {
    return static_cast<uint32_t>(Height()) * static_cast<uint32_t>(StrideY()) +
           ChromaHeight() * (static_cast<uint32_t>(StrideU()) + static_cast<uint32_t>(StrideV()));
  }
  // Conversions and Copy hand back a ref_ptr, so the caller holds its own reference to the result.
  virtual ref_ptr<NV12Frame> ToNV12() const = 0;
  virtual ref_ptr<I420Frame> Copy() const = 0;
  virtual uint32_t ChromaWidth() const { return (static_cast<uint32_t>(Width()) + 1) >> 1; }
  // Rounds up so that an odd size keeps its last row and column: a height of 5 gives 3 chroma
  // rows.
  virtual uint32_t ChromaHeight() const { return (static_cast<uint32_t>(Height()) + 1) >> 1; }
  virtual int StrideY() const = 0;
  virtual int StrideU() const = 0;
  virtual int StrideV() const = 0;
  virtual const uint8_t* DataY() const = 0;
  virtual const uint8_t* DataU() const = 0;
  virtual const uint8_t* DataV() const = 0;

 protected:
  I420Frame() = default;
};

class NV12Frame : public BaseVideoFrame {
 public:
  // Implemented by the media SDK: copies the two planes into a new frame.
  static ref_ptr<NV12Frame> Create(unsigned width, unsigned height, unsigned stride_y,
                                   unsigned stride_uv, const uint8_t* y, const uint8_t* uv,
                                   uint64_t timestamp_ms, VideoFrameRotation rotation);

  ~NV12Frame() override = default;
  Type GetType() const override { return NV12; }
  const I420Frame* GetI420() const override { return nullptr; }
  const NV12Frame* GetNV12() const override { return this; }
  const Texture2DFrame* GetTexture2D() const override { return nullptr; }
  // The interleaved UV plane has one row per chroma row: 640x360 with strides 640 and 640 gives
  // 230400 + 180*640 = 345600 bytes.
  uint32_t DataSize() const override {
    return static_cast<uint32_t>(Height()) * static_cast<uint32_t>(StrideY()) +
           ChromaHeight() * static_cast<uint32_t>(StrideUV());
  }
  virtual ref_ptr<I420Frame> ToI420() const = 0;
  virtual ref_ptr<NV12Frame> Copy() const = 0;
  virtual uint32_t ChromaWidth() const { return (static_cast<uint32_t>(Width()) + 1) >> 1; }
  virtual uint32_t ChromaHeight() const { return (static_cast<uint32_t>(Height()) + 1) >> 1; }
  virtual int StrideY() const = 0;
  virtual int StrideUV() const = 0;
  virtual const uint8_t* DataY() const = 0;
  virtual const uint8_t* DataUV() const = 0;

 protected:
  NV12Frame() = default;
};

}  // namespace velto
