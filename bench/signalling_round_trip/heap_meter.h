// Peak memory of this process: live heap bytes counted by replacing the
// global operator new and delete and by OpenSSL's allocation hooks (TLS
// buffers come from OpenSSL, not from operator new), and the resident set
// from /proc/self/status.
#pragma once

#include <cstdint>

namespace signalling_bench {

// Must run before OpenSSL allocates anything (first thing in main); false
// when OpenSSL refused the hooks, so that its memory goes uncounted.
bool install_openssl_meter();

struct HeapMark {
  std::int64_t live = 0;  // bytes allocated and not yet freed
  std::int64_t peak = 0;  // highest `live` since the last reset_peak()
};
HeapMark heap_now();
// Starts a new peak at the current live figure.
void reset_heap_peak();

// Resident set and its high-water mark, in bytes.
std::int64_t rss_bytes();
std::int64_t rss_peak_bytes();
// Lowers the high-water mark to the current resident set (Linux
// clear_refs 5); false when the kernel refuses.
bool reset_rss_peak();

}  // namespace signalling_bench
