// Counted pointer to a velto::RefCountInterface object: holding one is holding
// one reference.
#pragma once

#include <cstddef>
#include <utility>

namespace velto {

template <class T>
class ref_ptr {
 public:
  ref_ptr() = default;
  ref_ptr(std::nullptr_t) {}
  ref_ptr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ref_ptr(const ref_ptr& o) : ref_ptr(o.p_) {}
  ref_ptr(ref_ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  ref_ptr(const ref_ptr<U>& o) : ref_ptr(o.get()) {}
  template <class U>
  ref_ptr(ref_ptr<U>&& o) noexcept : p_(o.release()) {}
  ~ref_ptr() {
    if (p_) p_->Release();
  }

  ref_ptr& operator=(T* p) {
    if (p == p_) return *this;
    // The new target first: releasing the old one may destroy what owns `p`.
    if (p) p->AddRef();
    T* old = std::exchange(p_, p);
    if (old) old->Release();
    return *this;
  }
  ref_ptr& operator=(const ref_ptr& o) { return *this = o.p_; }
  ref_ptr& operator=(ref_ptr&& o) noexcept {
    if (this != &o) {
      T* old = std::exchange(p_, std::exchange(o.p_, nullptr));
      if (old) old->Release();
    }
    return *this;
  }
  ref_ptr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  void reset() {
    if (T* old = std::exchange(p_, nullptr)) old->Release();
  }
  // Gives up the reference without releasing it.
  T* release() { return std::exchange(p_, nullptr); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const ref_ptr& a, const ref_ptr& b) { return a.p_ == b.p_; }
  friend bool operator==(const ref_ptr& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace velto
