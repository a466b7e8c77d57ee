// A single-threaded keyed signal: slots are called in connection order, and
// may connect, disconnect, clear or destroy the signal while it emits.
// Nothing here is locked and the counts are plain integers: every signal
// and its slots belong to one thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zutil {

class BadWeak : public std::exception {
 public:
  const char* what() const noexcept override { return "BadWeak"; }
};

namespace detail {

class RefCountBase {
 public:
  virtual ~RefCountBase() = default;
  virtual void dispose() noexcept = 0;
  virtual void destroy() noexcept = 0;

  void add_strong() { ++strong_; }
  void add_weak() { ++weak_; }
  void release_strong() {
    if (--strong_ == 0) {
      dispose();
      release_weak();
    }
  }
  void release_weak() {
    if (--weak_ == 0) destroy();
  }
  bool expired() const { return strong_ == 0; }

 private:
  std::int32_t strong_ = 1;
  std::int32_t weak_ = 1;
};

template <class T>
class RefCount final : public RefCountBase {
 public:
  explicit RefCount(T* p) : p_(p) {}
  void dispose() noexcept override { delete std::exchange(p_, nullptr); }
  void destroy() noexcept override { delete this; }

 private:
  T* p_;
};

template <class T>
class weak;

template <class T>
class strong {
 public:
  strong() = default;
  template <class U>
  static strong make(U* p) {
    return strong(p, new RefCount<T>(p));
  }
  strong(const strong& o) : p_(o.p_), c_(o.c_) {
    if (c_) c_->add_strong();
  }
  strong(strong&& o) noexcept : p_(std::exchange(o.p_, nullptr)), c_(std::exchange(o.c_, nullptr)) {}
  strong& operator=(strong o) noexcept {
    std::swap(p_, o.p_);
    std::swap(c_, o.c_);
    return *this;
  }
  ~strong() {
    if (c_) c_->release_strong();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  friend class weak<T>;
  strong(T* p, RefCountBase* c) : p_(p), c_(c) {}
  T* p_ = nullptr;
  RefCountBase* c_ = nullptr;
};

template <class T>
class weak {
 public:
  weak() = default;
  explicit weak(const strong<T>& s) : p_(s.p_), c_(s.c_) {
    if (c_) c_->add_weak();
  }
  weak(const weak&) = delete;
  weak& operator=(const weak&) = delete;
  ~weak() {
    if (c_) c_->release_weak();
  }
  // Throws BadWeak once the object is gone.
  strong<T> lock() const {
    if (c_ == nullptr || c_->expired()) throw BadWeak();
    c_->add_strong();
    return strong<T>(p_, c_);
  }

 private:
  T* p_ = nullptr;
  RefCountBase* c_ = nullptr;
};

template <class Signature>
class functor_base;

template <class R, class... Args>
class functor_base<R(Args...)> {
 public:
  virtual ~functor_base() = default;
  virtual const void* query() const { return nullptr; }
  virtual R invoke(Args... args) = 0;
};

template <class F, class R, class... Args>
class move_only_functor final : public functor_base<R(Args...)> {
 public:
  explicit move_only_functor(F f) : f_(std::move(f)) {}
  const void* query() const override { return nullptr; }
  R invoke(Args... args) override { return f_(std::move(args)...); }

 private:
  F f_;
};

}  // namespace detail

template <class Signature>
class move_only_function;

template <class R, class... Args>
class move_only_function<R(Args...)> {
 public:
  move_only_function() = default;
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, move_only_function>)
  move_only_function(F&& f)
      : impl_(strong_functor::make(
            new detail::move_only_functor<std::decay_t<F>, R, Args...>(std::forward<F>(f)))) {}
  move_only_function(move_only_function&&) noexcept = default;
  move_only_function& operator=(move_only_function&&) noexcept = default;
  move_only_function(const move_only_function&) = delete;

  // The call holds its own reference to the callable, so a slot that
  // disconnects itself (destroying this function) finishes normally.
  R operator()(Args... args) const {
    auto hold = impl_;
    return hold->invoke(std::move(args)...);
  }
  explicit operator bool() const { return static_cast<bool>(impl_); }

 private:
  using strong_functor = detail::strong<detail::functor_base<R(Args...)>>;
  strong_functor impl_;
};

namespace safe_list_detail {

template <class Slot>
class base_safe_list {
 public:
  struct Node {
    Node* prev = nullptr;
    Node* next = nullptr;
    Slot slot;
  };
  // An emission's place: the node it will call next.
  struct Cursor {
    base_safe_list* list;
    Node* next;
  };

  base_safe_list() { end_ = new_end(); }
  ~base_safe_list() { destroy_chain(end_); }
  base_safe_list(const base_safe_list&) = delete;
  base_safe_list& operator=(const base_safe_list&) = delete;

  static detail::strong<base_safe_list> make() {
    auto list = detail::strong<base_safe_list>::make(new base_safe_list);
    list->self_ = std::make_unique<detail::weak<base_safe_list>>(list);
    return list;
  }

  detail::strong<base_safe_list> lock() const { return self_->lock(); }

  Node* push_back(Slot slot) {
    Node* n = new Node{end_->prev, end_, std::move(slot)};
    end_->prev->next = n;
    end_->prev = n;
    ++size_;
    return n;
  }

  void remove(const std::vector<Node*>& nodes) {
    std::vector<Node*> removed;
    removed.reserve(nodes.size());
    for (Node* n : nodes) {
      for (Cursor* c : active_)
        if (c->next == n) c->next = n->next;
      n->prev->next = n->next;
      n->next->prev = n->prev;
      --size_;
      removed.push_back(n);
    }
    for (Node* n : removed) delete n;
  }

  void clear() {
    Node* old = std::exchange(end_, new_end());
    size_ = 0;
    for (Cursor* c : active_) c->next = end_;
    destroy_chain(old);
  }

  Node* first() const { return end_->next; }
  Node* end() const { return end_; }
  std::size_t size() const { return size_; }
  void push_cursor(Cursor* c) { active_.push_back(c); }
  void pop_cursor(Cursor* c) { std::erase(active_, c); }

 private:
  static Node* new_end() {
    Node* e = new Node{};
    e->prev = e->next = e;
    return e;
  }
  static void destroy_chain(Node* end) {
    Node* n = end->next;
    while (n != end) delete std::exchange(n, n->next);
    delete end;
  }

  std::unique_ptr<detail::weak<base_safe_list>> self_;
  Node* end_;
  std::size_t size_ = 0;
  std::vector<Cursor*> active_;
};

}  // namespace safe_list_detail

class signal_internal {
 public:
  virtual void disconnect(const void* key) = 0;

 protected:
  ~signal_internal() = default;
};

template <class... Args>
class signal;

// A subscriber that records the signals it is connected to (through
// signal::connect with the subscriber itself as the key). Whichever of the
// two goes first takes itself out of the other's record: a subscriber's
// destruction disconnects it from each of its signals, and a signal's
// destruction (or disconnect of the subscriber's key) removes the signal
// from the subscriber's set.
class subscriber {
 public:
  subscriber() = default;
  subscriber(const subscriber&) = delete;
  subscriber& operator=(const subscriber&) = delete;

  // Disconnects this subscriber from every signal it is connected to.
  void disconnect_all() {
    auto taken = std::move(signals_);
    signals_.clear();
    for (signal_internal* s : taken) s->disconnect(this);
  }
  bool connected_to(const signal_internal& s) const {
    return signals_.contains(const_cast<signal_internal*>(&s));
  }
  std::size_t signal_count() const { return signals_.size(); }

 protected:
  ~subscriber() { disconnect_all(); }

 private:
  template <class...>
  friend class signal;
  void track(signal_internal* s) { signals_.insert(s); }
  void forget(signal_internal* s) { signals_.erase(s); }

  std::unordered_set<signal_internal*> signals_;
};

template <class... Args>
class signal final : public signal_internal {
  using slot_type = move_only_function<void(Args...)>;
  using list_type = safe_list_detail::base_safe_list<slot_type>;
  using node_type = typename list_type::Node;

 public:
  signal() = default;
  signal(const signal&) = delete;
  signal& operator=(const signal&) = delete;
  ~signal() {
    *alive_ = false;
    alive_ = std::make_shared<bool>(true);
    disconnect_all();
    *alive_ = false;
    alive_.reset();
  }

  // One key may own several slots.
  void connect(const void* key, slot_type slot) {
    node_type* n = list_->push_back(std::move(slot));
    connections_[key].push_back(n);
  }

  // Keyed by the subscriber, which records this signal on its side.
  void connect(subscriber& s, slot_type slot) {
    connect(static_cast<const void*>(&s), std::move(slot));
    tracked_.emplace(&s, &s);
    s.track(this);
  }

  void disconnect(const void* key) override {
    untrack(key);
    auto it = connections_.find(key);
    if (it == connections_.end()) return;
    std::vector<node_type*> nodes = std::move(it->second);
    connections_.erase(it);
    list_->remove(nodes);
  }

  void disconnect_all() {
    auto taken = std::move(connections_);
    connections_.clear();
    tracked_map tracked = std::move(tracked_);
    tracked_.clear();
    // A subscriber destroyed with a slot while the list is cleared leaves
    // the taken map through disconnect.
    tracked_map* outer = std::exchange(clearing_, &tracked);
    list_->clear();
    clearing_ = outer;
    // One connected again meanwhile keeps this signal in its set.
    for (auto& [key, s] : tracked)
      if (!connections_.contains(key)) s->forget(this);
  }

  void emit(Args... args) {
    auto list = list_->lock();  // keeps the list alive if a slot destroys the signal
    typename list_type::Cursor cursor{list.get(), list->first()};
    list->push_cursor(&cursor);
    struct Pop {
      list_type* list;
      typename list_type::Cursor* cursor;
      ~Pop() { list->pop_cursor(cursor); }
    } pop{list.get(), &cursor};
    while (cursor.next != list->end()) {
      node_type* n = cursor.next;
      cursor.next = n->next;
      n->slot(args...);
    }
  }

  bool empty() const { return list_->size() == 0; }
  std::size_t size() const { return list_->size(); }
  bool connected(const void* key) const { return connections_.contains(key); }
  bool tracks(const subscriber& s) const { return tracked_.contains(&s); }
  // False once the signal is being destroyed.
  std::shared_ptr<bool> alive() const { return alive_; }

 private:
  using tracked_map = std::unordered_map<const void*, subscriber*>;

  void untrack(const void* key) {
    for (tracked_map* map : {&tracked_, clearing_}) {
      if (map == nullptr) continue;
      auto it = map->find(key);
      if (it == map->end()) continue;
      subscriber* s = it->second;
      map->erase(it);
      s->forget(this);
    }
  }

  detail::strong<list_type> list_ = list_type::make();
  std::unordered_map<const void*, std::vector<node_type*>> connections_;
  tracked_map tracked_;
  tracked_map* clearing_ = nullptr;  // the taken map while disconnect_all clears
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zutil
