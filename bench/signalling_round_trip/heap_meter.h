// Peak memory of this process: live heap bytes, counted by standing in
// front of the C allocator (so that operator new, OpenSSL's buffers and
// asio's aligned coroutine frames all count), and the resident set from
// /proc/self/status.
#pragma once

#include <cstdint>

namespace signalling_bench {

struct HeapMark {
  std::int64_t live = 0;         // bytes allocated and not yet freed
  std::int64_t peak = 0;         // highest `live` since the last reset_heap_peak()
  std::int64_t allocations = 0;  // calls that allocated, since the start
};
HeapMark heap_now();

// What the benchmark's own harness allocates (its worker coroutines and
// their requests) is also counted apart: every allocation made on a thread
// while a HarnessScope is open there.
struct HarnessShare {
  std::int64_t bytes = 0;
  std::int64_t allocations = 0;
};
HarnessShare harness_now();
class HarnessScope {
 public:
  HarnessScope();
  ~HarnessScope();
  HarnessScope(const HarnessScope&) = delete;
  HarnessScope& operator=(const HarnessScope&) = delete;

 private:
  bool outer_;
};
// Allocations made from inside the TLS library (OpenSSL's own buffers and
// contexts, per record), counted while tls_attribution(true) is on: both
// clients pay them alike. Looking at each allocation's callers is slow, so
// it is on only for the burst that is measured.
void tls_attribution(bool on);
std::int64_t tls_allocations();

// For a process that measures no memory: from now on nothing is counted.
void stop_heap_counting();

// Starts a new peak at the current live figure.
void reset_heap_peak();

// Resident set and its high-water mark, in bytes.
std::int64_t rss_bytes();
std::int64_t rss_peak_bytes();
// Lowers the high-water mark to the current resident set (Linux
// clear_refs 5); false when the kernel refuses.
bool reset_rss_peak();

}  // namespace signalling_bench
