#include "bench/signalling_round_trip/heap_meter.h"

#include <malloc.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

namespace signalling_bench {
namespace {

// Plain globals: they must be usable before any constructor has run.
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

// Usable sizes on both sides, so that an unsized delete subtracts exactly
// what its new added.
void count_in(void* p) {
  if (!p) return;
  const auto n = static_cast<std::int64_t>(::malloc_usable_size(p));
  const auto live = g_live.fetch_add(n, std::memory_order_relaxed) + n;
  auto peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}
void count_out(void* p) {
  if (!p) return;
  g_live.fetch_sub(static_cast<std::int64_t>(::malloc_usable_size(p)), std::memory_order_relaxed);
}

void* counted_malloc(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  count_in(p);
  return p;
}
void* counted_aligned(std::size_t n, std::size_t align) {
  void* p = nullptr;
  if (::posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, n == 0 ? 1 : n) != 0)
    return nullptr;
  count_in(p);
  return p;
}
void counted_free(void* p) {
  count_out(p);
  std::free(p);
}

void* ssl_malloc(std::size_t n, const char*, int) { return counted_malloc(n); }
void* ssl_realloc(void* p, std::size_t n, const char*, int) {
  count_out(p);
  void* q = std::realloc(p, n);
  // A failed realloc leaves the old block in place.
  count_in(q ? q : p);
  return q;
}
void ssl_free(void* p, const char*, int) { counted_free(p); }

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

bool install_openssl_meter() { return CRYPTO_set_mem_functions(ssl_malloc, ssl_realloc, ssl_free); }

HeapMark heap_now() {
  return {g_live.load(std::memory_order_relaxed), g_peak.load(std::memory_order_relaxed)};
}
void reset_heap_peak() { g_peak.store(g_live.load(std::memory_order_relaxed)); }

std::int64_t rss_bytes() { return status_field("VmRSS"); }
std::int64_t rss_peak_bytes() { return status_field("VmHWM"); }
bool reset_rss_peak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

}  // namespace signalling_bench

// The replaced global allocation functions. The nothrow, array and sized
// forms all lead here.
void* operator new(std::size_t n) {
  if (void* p = signalling_bench::counted_malloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return signalling_bench::counted_malloc(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return signalling_bench::counted_malloc(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = signalling_bench::counted_aligned(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return signalling_bench::counted_aligned(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return signalling_bench::counted_aligned(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { signalling_bench::counted_free(p); }
void operator delete[](void* p) noexcept { signalling_bench::counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { signalling_bench::counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { signalling_bench::counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { signalling_bench::counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  signalling_bench::counted_free(p);
}
void operator delete(void* p, std::align_val_t) noexcept { signalling_bench::counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { signalling_bench::counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  signalling_bench::counted_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  signalling_bench::counted_free(p);
}
