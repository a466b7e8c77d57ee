/*
 * Keeps the state of the in-process mova_rtc model in one `Model`, which is never destroyed and is
 * guarded by a single mutex. It holds the live-handle registry with per-kind counts, fault texts,
 * a call log with nanosecond times, per-connection scripted values, texts, outputs, delays and
 * settings, a test clock, and the listener callbacks by pc_id. Scripted lookups consume the
 * connection's own queue first and then the pc_id 0 queue. Events run in posting order on one
 * detached thread, and `mova_test_flush_events` waits until the queue is empty and no event is
 * running. `mova_test_reset` clears counts, logs, scripts, settings and the clock, but leaves live
 * handles, thread owners and registered connections.
 */
#include "platform/mova_rtc/model.h"

#include <fmt/format.h>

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
  // Indexed directly by `mova_test_kind`, one slot per kind, matching the five names in
  // `kind_name`.
  Counts counts[5];
  std::vector<std::string> faults;
  std::vector<std::string> calls;
  std::vector<int64_t> call_times;  // of each of `calls`: steady clock, nanoseconds
  std::unordered_map<const void*, std::thread::id> owners;
  using Key = std::pair<uint32_t, std::string>;
  // Keyed by (pc_id, function name); pc_id 0 is the queue shared by every connection.
  std::map<Key, std::deque<int64_t>> scripts;
  std::map<Key, std::deque<std::string>> texts;
  std::map<Key, std::deque<int64_t>> outs;
  std::map<uint32_t, PcSettings> settings;
  bool clock_frozen = false;
  uint64_t clock_value = 0;    // while frozen
  int64_t clock_offset = 0;    // while running: added to the steady clock
  std::map<std::string, uint32_t> delays;
  std::unordered_map<uint32_t, std::shared_ptr<const ListenerCallbacks>> pcs;
};

Model& model() {
  static Model* m = new Model;  // outlives every thread that calls back
  return *m;
}

// Each line is followed by a newline. At most cap - 1 bytes are copied, and the result is always
// NUL-terminated when a buffer is given. The full length is returned: "a" and "bc" give 5, and a
// cap of 4 yields "a\nb". A null buffer or a cap of 0 only measures.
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
  // `busy_` is set before the lock is dropped, so `flush` cannot return while an event is running.
  // A `flush` called from inside an event therefore never returns.
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !queue_.empty(); });
      auto event = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      event();
      // Destroys the event's captures outside the lock, while still marked busy. A captured
      // destructor that posts, such as a listener's, would otherwise deadlock on `mutex_`, and
      // `flush` waits for that destruction too.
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

// A handle registered under another kind counts as not live: the fault is recorded, and the handle
// stays registered under its own kind.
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

// Any object derived from velto::RefCountInterface may be handed in; like the
// library itself, the model trusts a non-null pointer.
bool valid_object(void* object) { return object != nullptr; }

void record_fault(std::string text) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.faults.push_back(std::move(text));
}

// The first call for `owner` binds it to the calling thread. Later calls from any other thread add
// a fault but do not rebind.
void check_thread(const void* owner, const char* function) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  auto [it, first] = m.owners.emplace(owner, std::this_thread::get_id());
  if (!first && it->second != std::this_thread::get_id())
    m.faults.push_back(std::string(function) + ": called on a second thread");
}

// Unbinds the owner, so a later object at the same address is bound afresh by its first call.
void forget_thread(const void* owner) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.owners.erase(owner);
}

namespace {

// Tries the connection's queue, then the pc_id 0 queue; an empty own queue falls through to the
// shared one. The break stops a second lookup of queue 0 when pc_id is itself 0.
template <class T>
std::optional<T> take(std::map<Model::Key, std::deque<T>>& queues, uint32_t pc_id,
                      const char* function) {
  for (uint32_t id : {pc_id, 0u}) {
    auto it = queues.find({id, function});
    if (it != queues.end() && !it->second.empty()) {
      T v = std::move(it->second.front());
      it->second.pop_front();
      return v;
    }
    if (id == 0) break;
  }
  return std::nullopt;
}

// `start` is fixed on the first call, so the count runs from the first read.
uint64_t steady_ms() {
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
}

// The offset may be negative, which happens after resuming from a frozen value behind the steady
// clock.
uint64_t clock_locked(const Model& m) {
  return m.clock_frozen ? m.clock_value
                        : static_cast<uint64_t>(static_cast<int64_t>(steady_ms()) + m.clock_offset);
}

// A connection's first change copies the current pc_id 0 settings, or the defaults, so it keeps
// the other shared values. Later changes to pc_id 0 no longer reach that connection.
PcSettings& settings_for_change(Model& m, uint32_t pc_id) {
  auto it = m.settings.find(pc_id);
  if (it != m.settings.end()) return it->second;
  auto all = m.settings.find(0);
  return m.settings[pc_id] = all == m.settings.end() ? PcSettings{} : all->second;
}

}  // namespace

std::optional<int64_t> scripted(uint32_t pc_id, const char* function) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  return take(m.scripts, pc_id, function);
}

std::optional<std::string> scripted_text(uint32_t pc_id, const char* function) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  return take(m.texts, pc_id, function);
}

std::optional<int64_t> scripted_out(uint32_t pc_id, const char* function) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  return take(m.outs, pc_id, function);
}

uint64_t clock_ms() {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  return clock_locked(m);
}

// Returns the connection's own settings, else the pc_id 0 settings, else the defaults.
PcSettings settings_of(uint32_t pc_id) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  for (uint32_t id : {pc_id, 0u}) {
    auto it = m.settings.find(id);
    if (it != m.settings.end()) return it->second;
  }
  return {};
}

// Changes one setting of a connection (or of all, as pc_id 0) under the lock.
void change_settings(uint32_t pc_id, const std::function<void(PcSettings&)>& change) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  change(settings_for_change(m, pc_id));
}

// Delays are keyed by function name only, apply to every connection and are not consumed. The
// sleep runs outside the lock so other threads keep using the model.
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

// Whether `line` holds `word` whole, at `at`: followed by a space or the end.
bool word_at(const std::string& line, size_t at, const std::string& word) {
  return line.compare(at, word.size(), word) == 0 &&
         (at + word.size() == line.size() || line[at + word.size()] == ' ');
}

// Matches whole tags only: for pc 1, the line "offer pc=12" holds " pc=1" but is followed by '2',
// so it does not match.
bool of_pc(const std::string& line, uint32_t pc_id) {
  const std::string tag = fmt::format(" pc={}", pc_id);
  size_t at = line.find(tag);
  return at != std::string::npos && word_at(line, at, tag);
}

size_t pc_call_log(uint32_t pc_id, char* buf, size_t cap) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  std::vector<std::string> mine;
  for (const auto& line : m.calls)
    if (of_pc(line, pc_id)) mine.push_back(line);
  return write_lines(mine, buf, cap);
}

// `call_times` is parallel to `calls`. The function must be the first word of the line. Every
// match is counted, even beyond `cap`, so the return value can size a larger buffer.
size_t pc_call_times(uint32_t pc_id, const char* function, int64_t* out, size_t cap) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  const std::string name = function ? function : "";
  size_t n = 0;
  for (size_t i = 0; i < m.calls.size(); ++i) {
    if (!word_at(m.calls[i], 0, name) || !of_pc(m.calls[i], pc_id)) continue;
    if (out && n < cap) out[n] = m.call_times[i];
    ++n;
  }
  return n;
}

// Takes the time before locking, so the stamp records the call rather than when the lock was won.
// It uses the real steady clock, not the test clock.
void log_call(std::string line) {
  const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.calls.push_back(std::move(line));
  m.call_times.push_back(at);
}

void post_event(std::function<void()> event) { event_thread().post(std::move(event)); }

Listener::Listener(ListenerCallbacks callbacks)
    : callbacks_(std::make_shared<const ListenerCallbacks>(callbacks)) {
  register_handle(this, MOVA_TEST_LISTENER);
}

// The release runs on the event thread after every event queued before it, and those events share
// the same callback record.
Listener::~Listener() {
  release_handle(this, MOVA_TEST_LISTENER, "release_ref_count");
  post_event([cb = callbacks_] { cb->on_release(cb->user_data); });
}

// Registering an existing pc_id replaces its callbacks.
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

// The heap string belongs to the handle until `destroy_str`.
mova_str new_string(std::string text) {
  auto* s = new std::string(std::move(text));
  register_handle(s, MOVA_TEST_STRING);
  return s;
}

}  // namespace mova

using namespace mova;

extern "C" {

// The call is logged even when the object is rejected.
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

// Returns an empty text, with a fault, for a handle that is not a live string.
const char* c_str(mova_str str) {
  if (!is_live(str, MOVA_TEST_STRING)) {
    record_fault("c_str: string handle not live");
    return "";
  }
  return static_cast<std::string*>(str)->c_str();
}

// Deletes only after a successful release, so destroying a string twice records a fault instead of
// deleting it twice.
void destroy_str(mova_str str) {
  if (release_handle(str, MOVA_TEST_STRING, "destroy_str")) delete static_cast<std::string*>(str);
}

void mova_test_reset(void) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  for (auto& c : m.counts) c = {};
  m.faults.clear();
  m.calls.clear();
  m.call_times.clear();
  m.scripts.clear();
  m.texts.clear();
  m.outs.clear();
  m.delays.clear();
  m.settings.clear();
  m.clock_frozen = false;
  m.clock_offset = 0;
  forget_shipping();
}

// Queues `value` `times` times; a count of 0 queues nothing.
void mova_test_script_pc(uint32_t pc_id, const char* function, int64_t value, uint32_t times) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  auto& q = m.scripts[{pc_id, function}];
  for (uint32_t i = 0; i < times; ++i) q.push_back(value);
}

void mova_test_script(const char* function, int64_t value, uint32_t times) {
  mova_test_script_pc(0, function, value, times);
}

// Queues one text of exactly `len` bytes, which may include NUL bytes.
void mova_test_script_pc_text(uint32_t pc_id, const char* function, const char* bytes,
                              uint32_t len) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.texts[{pc_id, function}].emplace_back(bytes, len);
}

void mova_test_script_text(const char* function, const char* bytes, uint32_t len) {
  mova_test_script_pc_text(0, function, bytes, len);
}

void mova_test_script_out(uint32_t pc_id, const char* function, int64_t value, uint32_t times) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  auto& q = m.outs[{pc_id, function}];
  for (uint32_t i = 0; i < times; ++i) q.push_back(value);
}

void mova_test_clock_freeze(void) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.clock_value = clock_locked(m);
  m.clock_frozen = true;
}

// While running, the step is added to the offset, so the clock jumps ahead and keeps running.
void mova_test_clock_step(uint64_t ms) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  if (m.clock_frozen) m.clock_value += ms;
  else m.clock_offset += static_cast<int64_t>(ms);
}

// Picks the offset so the clock continues from its frozen value: frozen at 1500 with `steady_ms`
// at 1200 gives an offset of 300.
void mova_test_clock_resume(void) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  if (!m.clock_frozen) return;
  m.clock_offset = static_cast<int64_t>(m.clock_value) - static_cast<int64_t>(steady_ms());
  m.clock_frozen = false;
}

uint64_t mova_test_clock_ms(void) { return clock_ms(); }

void mova_test_set_stats_rates(uint32_t pc_id, uint64_t bytes_per_second,
                               uint64_t packets_per_second) {
  change_settings(pc_id, [&](PcSettings& s) {
    s.bytes_per_second = bytes_per_second;
    s.packets_per_second = packets_per_second;
  });
}

void mova_test_set_loss(uint32_t pc_id, double fraction) {
  change_settings(pc_id, [&](PcSettings& s) { s.loss = fraction; });
}

void mova_test_set_quality_limitation(uint32_t pc_id, const char* reason) {
  // A null reason is stored as "none".
  change_settings(pc_id, [&](PcSettings& s) { s.quality_limitation = reason ? reason : "none"; });
}

void mova_test_set_optional_stats(uint32_t pc_id, int present) {
  change_settings(pc_id, [&](PcSettings& s) { s.optional_stats = present != 0; });
}

// A rate of 0 is treated as 1 by the frame pump.
void mova_test_set_frame_rate(uint32_t pc_id, uint32_t fps) {
  change_settings(pc_id, [&](PcSettings& s) { s.frame_rate = fps; });
}

void mova_test_hold_ice(uint32_t pc_id, int hold) {
  change_settings(pc_id, [&](PcSettings& s) { s.hold_ice = hold != 0; });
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

// Returns the number of faults, not the text length that the other log readers return.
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

size_t mova_test_pc_call_log(uint32_t pc_id, char* buf, size_t cap) {
  return pc_call_log(pc_id, buf, cap);
}

size_t mova_test_pc_call_times(uint32_t pc_id, const char* function, int64_t* out, size_t cap) {
  return pc_call_times(pc_id, function, out, cap);
}

void mova_test_clear_call_log(void) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.calls.clear();
  m.call_times.clear();
}

// Takes the connection's callbacks when the event is queued, so it still runs if the connection is
// unregistered before the queue drains. An unknown pc_id records a fault and queues nothing.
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
  // Copies each text before queueing, so the caller may free its strings on return; null stays
  // null in the callback.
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

// Returns what `Release` reports after a balancing `AddRef`. A handle that is not a live media
// object gives 0.
int32_t mova_test_ref_count(void* object) {
  if (!is_live(object, MOVA_TEST_MEDIA)) return 0;
  // AddRef/Release are the only access to the count; read it through them.
  auto* counted = static_cast<velto::RefCountInterface*>(object);
  counted->AddRef();
  return counted->Release();
}

}  // extern "C"
