#include "platform/mova_rtc/model.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace mova {
namespace {

struct Counts {
  uint64_t created = 0;
  uint64_t released = 0;
};

struct Model {
  std::mutex mutex;
  std::unordered_map<void*, mova_test_kind> live;
  Counts counts[5];
  std::vector<std::string> faults;
  std::vector<std::string> calls;
  std::unordered_map<const void*, std::thread::id> owners;
  std::map<std::string, std::deque<int64_t>> scripts;
  std::map<std::string, std::string> texts;
  std::map<std::string, uint32_t> delays;
  std::unordered_map<uint32_t, std::shared_ptr<const ListenerCallbacks>> pcs;
};

Model& model() {
  static Model* m = new Model;  // outlives every thread that calls back
  return *m;
}

size_t write_lines(const std::vector<std::string>& lines, char* buf, size_t cap) {
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  if (buf && cap > 0) {
    size_t n = std::min(cap - 1, all.size());
    std::memcpy(buf, all.data(), n);
    buf[n] = '\0';
  }
  return all.size();
}

// The event thread: one queue, drained in order, like a media engine's
// signalling thread.
class EventThread {
 public:
  void post(std::function<void()> event) {
    std::lock_guard lock(mutex_);
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    queue_.push_back(std::move(event));
    wake_.notify_all();
  }

  void flush() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !queue_.empty(); });
      auto event = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      event();
      event = nullptr;
      lock.lock();
      busy_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<std::function<void()>> queue_;
  bool started_ = false;
  bool busy_ = false;
};

EventThread& event_thread() {
  static EventThread* t = new EventThread;  // never joined: it runs for the process
  return *t;
}

class MediaObject : public velto::RefCountInterface {
 public:
  MediaObject() { register_handle(this, MOVA_TEST_MEDIA); }
  int count() const {
    // AddRef/Release are the only access to the count; read it through them.
    AddRef();
    return Release();
  }

 protected:
  ~MediaObject() override { release_handle(this, MOVA_TEST_MEDIA, "release_ref_count"); }
};

const char* kind_name(mova_test_kind kind) {
  static const char* names[] = {"context", "peer connection", "listener", "string", "media object"};
  return names[kind];
}

}  // namespace

void register_handle(void* handle, mova_test_kind kind) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.live[handle] = kind;
  ++m.counts[kind].created;
}

bool release_handle(void* handle, mova_test_kind kind, const char* function) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  auto it = m.live.find(handle);
  if (it == m.live.end() || it->second != kind) {
    m.faults.push_back(std::string(function) + ": " + kind_name(kind) +
                       " handle not live (released twice or never made)");
    return false;
  }
  m.live.erase(it);
  ++m.counts[kind].released;
  return true;
}

bool is_live(void* handle, mova_test_kind kind) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  auto it = m.live.find(handle);
  return it != m.live.end() && it->second == kind;
}

bool valid_object(void* object) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  auto it = m.live.find(object);
  return it != m.live.end() && (it->second == MOVA_TEST_MEDIA || it->second == MOVA_TEST_LISTENER);
}

void record_fault(std::string text) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.faults.push_back(std::move(text));
}

void check_thread(const void* owner, const char* function) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  auto [it, first] = m.owners.emplace(owner, std::this_thread::get_id());
  if (!first && it->second != std::this_thread::get_id())
    m.faults.push_back(std::string(function) + ": called on a second thread");
}

void forget_thread(const void* owner) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.owners.erase(owner);
}

std::optional<int64_t> scripted(const char* function) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  auto it = m.scripts.find(function);
  if (it == m.scripts.end() || it->second.empty()) return std::nullopt;
  int64_t v = it->second.front();
  it->second.pop_front();
  return v;
}

std::optional<std::string> scripted_text(const char* function) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  auto it = m.texts.find(function);
  if (it == m.texts.end()) return std::nullopt;
  std::string text = std::move(it->second);
  m.texts.erase(it);
  return text;
}

void scripted_delay(const char* function) {
  uint32_t ms = 0;
  {
    auto& m = model();
    std::lock_guard lock(m.mutex);
    auto it = m.delays.find(function);
    if (it != m.delays.end()) ms = it->second;
  }
  if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void log_call(std::string line) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.calls.push_back(std::move(line));
}

void post_event(std::function<void()> event) { event_thread().post(std::move(event)); }

Listener::Listener(ListenerCallbacks callbacks)
    : callbacks_(std::make_shared<const ListenerCallbacks>(callbacks)) {
  register_handle(this, MOVA_TEST_LISTENER);
}

Listener::~Listener() {
  release_handle(this, MOVA_TEST_LISTENER, "release_ref_count");
  post_event([cb = callbacks_] { cb->on_release(cb->user_data); });
}

void register_pc_id(uint32_t pc_id, std::shared_ptr<const ListenerCallbacks> callbacks) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.pcs[pc_id] = std::move(callbacks);
}

void unregister_pc_id(uint32_t pc_id) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.pcs.erase(pc_id);
}

std::shared_ptr<const ListenerCallbacks> listener_of(uint32_t pc_id) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  auto it = m.pcs.find(pc_id);
  return it == m.pcs.end() ? nullptr : it->second;
}

mova_str new_string(std::string text) {
  auto* s = new std::string(std::move(text));
  register_handle(s, MOVA_TEST_STRING);
  return s;
}

}  // namespace mova

using namespace mova;

extern "C" {

void add_ref_count(void* object) {
  log_call("add_ref_count");
  if (!valid_object(object)) {
    record_fault("add_ref_count: not a live object");
    return;
  }
  static_cast<velto::RefCountInterface*>(object)->AddRef();
}

void release_ref_count(void* object) {
  log_call("release_ref_count");
  if (!valid_object(object)) {
    record_fault("release_ref_count: not a live object");
    return;
  }
  static_cast<velto::RefCountInterface*>(object)->Release();
}

const char* c_str(mova_str str) {
  if (!is_live(str, MOVA_TEST_STRING)) {
    record_fault("c_str: string handle not live");
    return "";
  }
  return static_cast<std::string*>(str)->c_str();
}

void destroy_str(mova_str str) {
  if (release_handle(str, MOVA_TEST_STRING, "destroy_str")) delete static_cast<std::string*>(str);
}

void mova_test_reset(void) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  for (auto& c : m.counts) c = {};
  m.faults.clear();
  m.calls.clear();
  m.scripts.clear();
  m.texts.clear();
  m.delays.clear();
}

void mova_test_script(const char* function, int64_t value, uint32_t times) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  auto& q = m.scripts[function];
  for (uint32_t i = 0; i < times; ++i) q.push_back(value);
}

void mova_test_script_text(const char* function, const char* bytes, uint32_t len) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.texts[function] = std::string(bytes, len);
}

void mova_test_script_delay_ms(const char* function, uint32_t ms) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.delays[function] = ms;
}

uint64_t mova_test_created(mova_test_kind kind) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  return m.counts[kind].created;
}

uint64_t mova_test_released(mova_test_kind kind) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  return m.counts[kind].released;
}

uint64_t mova_test_live(mova_test_kind kind) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  uint64_t n = 0;
  for (const auto& [handle, k] : m.live) n += k == kind;
  return n;
}

size_t mova_test_faults(char* buf, size_t cap) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  write_lines(m.faults, buf, cap);
  return m.faults.size();
}

size_t mova_test_call_log(char* buf, size_t cap) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  return write_lines(m.calls, buf, cap);
}

void mova_test_clear_call_log(void) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.calls.clear();
}

static void emit(uint32_t pc_id, std::function<void(const ListenerCallbacks&)> call) {
  auto cb = listener_of(pc_id);
  if (!cb) {
    record_fault("event for unknown pc_id " + std::to_string(pc_id));
    return;
  }
  post_event([cb, call = std::move(call)] { call(*cb); });
}

void mova_test_emit_negotiation_needed(uint32_t pc_id, uint32_t event_id) {
  emit(pc_id, [event_id](const ListenerCallbacks& cb) {
    cb.on_negotiation_needed(event_id, cb.user_data);
  });
}

void mova_test_emit_ice_state(uint32_t pc_id, uint32_t state) {
  emit(pc_id, [state](const ListenerCallbacks& cb) {
    cb.on_ice_connection_change(state, cb.user_data);
  });
}

void mova_test_emit_candidate(uint32_t pc_id, const char* sdp_candidate, const char* sdp_mid,
                              int32_t m_line_index, const char* user_name_fragment) {
  auto keep = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
  emit(pc_id, [c = keep(sdp_candidate), mid = keep(sdp_mid), m_line_index,
               u = keep(user_name_fragment)](const ListenerCallbacks& cb) {
    auto ptr = [](const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; };
    cb.on_local_candidate(ptr(c), ptr(mid), m_line_index, ptr(u), cb.user_data);
  });
}

void mova_test_emit_media_source_ended(uint32_t pc_id) {
  emit(pc_id, [](const ListenerCallbacks& cb) { cb.on_media_source_ended(cb.user_data); });
}

void mova_test_flush_events(void) { event_thread().flush(); }

void* mova_test_new_media_object(void) {
  auto* object = new MediaObject;
  object->AddRef();
  return static_cast<velto::RefCountInterface*>(object);
}

int32_t mova_test_ref_count(void* object) {
  if (!valid_object(object)) return 0;
  return static_cast<MediaObject*>(static_cast<velto::RefCountInterface*>(object))->count();
}

}  // extern "C"
