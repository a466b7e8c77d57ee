// Counted pointer to an object of the velto reference-counting base.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace velto {

template <class T>
class ref_ptr {
 public:
  ref_ptr() noexcept = default;
  ref_ptr(std::nullptr_t) noexcept {}
  ref_ptr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ref_ptr(const ref_ptr& other) : ref_ptr(other.p_) {}
  template <class U>
    requires std::is_convertible_v<U*, T*>
  ref_ptr(const ref_ptr<U>& other) : ref_ptr(other.get()) {}
  ref_ptr(ref_ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <class U>
    requires std::is_convertible_v<U*, T*>
  ref_ptr(ref_ptr<U>&& other) noexcept : p_(other.release()) {}
  ~ref_ptr() {
    if (p_) p_->Release();
  }

  // The new target is counted before the old one is let go, so assigning a
  // pointer that only the old target keeps alive is safe.
  ref_ptr& operator=(T* p) {
    if (p == p_) return *this;
    if (p) p->AddRef();
    T* old = std::exchange(p_, p);
    if (old) old->Release();
    return *this;
  }
  ref_ptr& operator=(const ref_ptr& other) { return *this = other.p_; }
  ref_ptr& operator=(ref_ptr&& other) noexcept {
    if (this != &other) {
      T* old = std::exchange(p_, std::exchange(other.p_, nullptr));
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
  [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }
  void swap(ref_ptr& other) noexcept { std::swap(p_, other.p_); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  friend bool operator==(const ref_ptr& a, const ref_ptr& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(const ref_ptr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace velto
