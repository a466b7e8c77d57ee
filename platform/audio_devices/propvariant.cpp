/*
 * Implements the PROPVARIANT helpers over a malloc-based task allocator that counts its live
 * blocks, so tests can check that every text or blob handed out was freed.
 */
#include "platform/audio_devices/propvariant.h"

#include <atomic>
#include <cstdlib>

namespace pelora::audio_devices {
namespace {
std::atomic<long> live_blocks{0};
}

void PropVariantInit(PROPVARIANT* value) { *value = PROPVARIANT{}; }

win::HRESULT PropVariantClear(PROPVARIANT* value) {
  if (value == nullptr) return win::S_OK;
  if (value->vt == VT_LPWSTR) CoTaskMemFree(value->pwszVal);
  if (value->vt == VT_BLOB) CoTaskMemFree(value->blob.pBlobData);
  PropVariantInit(value);
  return win::S_OK;
}

void* CoTaskMemAlloc(std::size_t size) {
  // A zero-size request still takes one byte, so it yields a distinct block that is counted and
  // must be freed.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block) live_blocks.fetch_add(1);
  return block;
}

void CoTaskMemFree(void* block) {
  if (block == nullptr) return;
  live_blocks.fetch_sub(1);
  std::free(block);
}

namespace test {
long LiveTaskMemBlocks() { return live_blocks.load(); }
}  // namespace test

}  // namespace pelora::audio_devices
