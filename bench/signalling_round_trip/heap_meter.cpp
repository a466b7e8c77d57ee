/*
 * Replaces the C allocation functions for the whole process with wrappers that call glibc's
 * internal entry points and keep process-wide atomic counts. The counts are live bytes, their
 * peak, allocations, the share made inside a HarnessScope, and optionally the allocations whose
 * callers lie in libssl or libcrypto. Callers read these through heap_now and harness_now, mark
 * harness code with HarnessScope, and can stop counting, reset the peak or read resident-set
 * figures from /proc/self/status.
 */
#include "bench/signalling_round_trip/heap_meter.h"

#include <errno.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

// glibc's own allocator under its exported internal names: the functions
// below replace malloc and its relatives for the whole process and pass
// each call on to these.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace signalling_bench {
namespace {

// Constant-initialised: the allocator runs before any constructor.
std::atomic<std::int64_t> g_live{0};
// Raised by compare-exchange, so concurrent allocations never lower it.
std::atomic<std::int64_t> g_peak{0};
std::atomic<std::int64_t> g_allocations{0};
std::atomic<std::int64_t> g_harness_bytes{0};
std::atomic<std::int64_t> g_harness_allocations{0};
// Per thread, so only allocations on a thread inside a scope count as harness.
thread_local bool t_in_harness = false;
// Off in the processes that measure time: counting shared figures on every
// allocation would tax the client and the server measured there.
std::atomic<bool> g_counting{true};
std::atomic<bool> g_tls_on{false};
std::atomic<std::int64_t> g_tls_allocations{0};
thread_local bool t_looking = false;  // the lookup's own allocations are not looked at

// True when a caller of the allocator lies in libssl or libcrypto.
bool from_tls() {
  void* frames[8];
  const int n = ::backtrace(frames, 8);
  for (int i = 2; i < n; ++i) {
    Dl_info info;
    if (::dladdr(frames[i], &info) && info.dli_fname &&
        (std::strstr(info.dli_fname, "libssl") || std::strstr(info.dli_fname, "libcrypto")))
      return true;
  }
  return false;
}

// Usable sizes on both sides, so that a free subtracts exactly what its
// allocation added.
void* count_in(void* p) {
  if (!p || !g_counting.load(std::memory_order_relaxed)) return p;
  const auto n = static_cast<std::int64_t>(::malloc_usable_size(p));
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (g_tls_on.load(std::memory_order_relaxed) && !t_looking) {
    // backtrace and dladdr may allocate themselves; the flag keeps those allocations from starting
    // another lookup.
    t_looking = true;
    if (from_tls()) g_tls_allocations.fetch_add(1, std::memory_order_relaxed);
    t_looking = false;
  }
  if (t_in_harness) {
    g_harness_allocations.fetch_add(1, std::memory_order_relaxed);
    g_harness_bytes.fetch_add(n, std::memory_order_relaxed);
  }
  // fetch_add returns the old total, so adding n gives the new one, which is what gets compared
  // with the peak.
  const auto live = g_live.fetch_add(n, std::memory_order_relaxed) + n;
  auto peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return p;
}
void count_out(void* p) {
  if (p && g_counting.load(std::memory_order_relaxed))
    g_live.fetch_sub(static_cast<std::int64_t>(::malloc_usable_size(p)), std::memory_order_relaxed);
}

// The name must be followed directly by a colon, so a longer name with the same prefix does not
// match. The kB figure is returned in bytes, and -1 means not found.
std::int64_t status_field(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t len = std::strlen(name);
  while (std::getline(in, line)) {
    if (line.compare(0, len, name) == 0 && line.size() > len && line[len] == ':')
      return std::strtoll(line.c_str() + len + 1, nullptr, 10) * 1024;  // kB
  }
  return -1;
}

}  // namespace

HeapMark heap_now() {
  return {g_live.load(std::memory_order_relaxed), g_peak.load(std::memory_order_relaxed),
          g_allocations.load(std::memory_order_relaxed)};
}
HarnessShare harness_now() {
  return {g_harness_bytes.load(std::memory_order_relaxed),
          g_harness_allocations.load(std::memory_order_relaxed)};
}
// outer_ is true only for the scope that found the flag clear, so nested scopes leave it set until
// the outermost one ends.
HarnessScope::HarnessScope() : outer_(!std::exchange(t_in_harness, true)) {}
HarnessScope::~HarnessScope() {
  if (outer_) t_in_harness = false;
}

void stop_heap_counting() { g_counting.store(false); }

// One lookup runs first with t_looking set, so any first-use setup in backtrace or dladdr happens
// before attribution counts anything.
void tls_attribution(bool on) {
  if (on) {
    t_looking = true;
    (void)from_tls();
    t_looking = false;
  }
  g_tls_on.store(on);
}
std::int64_t tls_allocations() { return g_tls_allocations.load(std::memory_order_relaxed); }

// Starts the new peak from the current live bytes, not from zero.
void reset_heap_peak() { g_peak.store(g_live.load(std::memory_order_relaxed)); }

std::int64_t rss_bytes() { return status_field("VmRSS"); }
std::int64_t rss_peak_bytes() { return status_field("VmHWM"); }
// Writing 5 to clear_refs resets the kernel's VmHWM to the current RSS.
bool reset_rss_peak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

}  // namespace signalling_bench

using signalling_bench::count_in;
using signalling_bench::count_out;

extern "C" {

// A null result from glibc is passed on uncounted.
void* malloc(std::size_t n) { return count_in(__libc_malloc(n)); }
void* calloc(std::size_t n, std::size_t size) { return count_in(__libc_calloc(n, size)); }
void free(void* p) {
  count_out(p);
  __libc_free(p);
}
void* realloc(void* p, std::size_t n) {
  // Read before the call, since the old block may be gone after it.
  const auto before = p ? static_cast<std::int64_t>(::malloc_usable_size(p)) : 0;
  void* q = __libc_realloc(p, n);
  // A null result with n of 0 means the block was freed, so it still goes on to subtract the old
  // size.
  if (!q && n != 0) return q;  // the old block stays as it was
  // The old size comes off and the result is counted as a fresh block, so the live total changes
  // by the difference in usable size, and the call adds one allocation.
  signalling_bench::g_live.fetch_sub(before, std::memory_order_relaxed);
  return count_in(q);
}
void* reallocarray(void* p, std::size_t n, std::size_t size) {
  std::size_t total;
  // For example, 2^33 times 2^33 overflows a 64-bit size_t and fails with ENOMEM.
  if (__builtin_mul_overflow(n, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(p, total);
}
void* memalign(std::size_t align, std::size_t n) { return count_in(__libc_memalign(align, n)); }
void* aligned_alloc(std::size_t align, std::size_t n) { return memalign(align, n); }
int posix_memalign(void** out, std::size_t align, std::size_t n) {
  // For example, an alignment of 24 fails and 32 passes.
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  void* p = memalign(align, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(std::size_t n) {
  return memalign(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), n);
}
void* pvalloc(std::size_t n) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages; with 4096-byte pages, 5000 becomes 8192.
  return memalign(page, (n + page - 1) / page * page);
}

}  // extern "C"
