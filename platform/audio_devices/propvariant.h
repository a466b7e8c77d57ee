// PROPVARIANT with the value types the audio paths read and write, and the
// COM task allocator, counted so that tests see every block freed.
#pragma once

#include "platform/windows/types.h"

#include <cstddef>
#include <cstdint>

namespace pelora::audio_devices {

using VARTYPE = std::uint16_t;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_LPWSTR = 31;
inline constexpr VARTYPE VT_BLOB = 65;

struct BLOB {
  std::uint32_t cbSize = 0;
  std::uint8_t* pBlobData = nullptr;
};

struct PROPVARIANT {
  VARTYPE vt = VT_EMPTY;
  union {
    std::uint32_t ulVal;
    std::int64_t hVal;
    char16_t* pwszVal;
    BLOB blob;
  };
  PROPVARIANT() : blob{} {}
};

void PropVariantInit(PROPVARIANT* value);
// Frees what the value owns (a VT_LPWSTR text or a VT_BLOB's bytes, both
// from the task allocator) and empties it.
win::HRESULT PropVariantClear(PROPVARIANT* value);

void* CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(void* block);

namespace test {
// Task-allocator blocks not yet freed.
long LiveTaskMemBlocks();
}  // namespace test

}  // namespace pelora::audio_devices
