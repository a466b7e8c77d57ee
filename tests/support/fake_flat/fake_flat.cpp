/*
 * Implements the orvo_sdk_ C exports over one process-wide State guarded by a single mutex, plus
 * the control functions that tests call. Exports log their calls, take references on the callback
 * and listener records they are given, return scripted codes, and park copies of those records in
 * State. CompleteJoin, CompleteOperation, Emit and DropListener later deliver callbacks on fresh
 * threads and give the copies back. DuringNextCall injects code while an export has not yet
 * returned. Reset gives back every held record and clears State, except the handle storage.
 */
#include "tests/support/fake_flat/fake_flat.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace fake_flat {
namespace {

// An operation that was started with result Ok, with its callback copy; it is held until
// CompleteOperation or Reset.
struct Pending {
  OrvoOperation operation;
  OrvoCallbackDelegate callback;
};

struct State {
  std::mutex mutex;
  // Per C function name, a queue of codes; each call takes one, and a missing or empty queue means
  // Ok.
  std::map<std::string, std::deque<ErrorCodeRs>> scripts;
  std::vector<std::string> calls;
  Counts counts;
  std::vector<std::string> join_param;
  std::function<void()> during_call;
  std::optional<OrvoListenerDelegate> join_listener;
  std::optional<OrvoCallbackDelegate> join_callback;
  std::optional<OrvoListenerDelegate> engine_listener;
  std::deque<Pending> pending;
  // Number of orvo_sdk_release calls per handle made by NewHandle.
  std::map<OrvoConference*, int> handles;
  int bad_releases = 0;
  // Never freed, so each handle address stays unique for the whole process and cannot match a
  // handle from before a Reset.
  std::vector<std::unique_ptr<char>> handle_storage;  // kept across Reset
};

// A function-local static, built on first use and shared by every thread; every member is read or
// written under `mutex`.
State& S() {
  static State state;
  return state;
}

// After Script("orvo_sdk_quit", X, 2), the first two calls return X and the third returns Ok.
ErrorCodeRs Scripted(const char* function) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  auto it = s.scripts.find(function);
  if (it == s.scripts.end() || it->second.empty()) return ErrorCodeRs_Ok;
  const ErrorCodeRs code = it->second.front();
  it->second.pop_front();
  return code;
}

void Log(std::string line) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.calls.push_back(std::move(line));
}

std::string Text(const char* text) { return text ? std::string(text) : std::string("null"); }
template <class T>
std::string Out(T* out) {
  return out ? std::string("out") : std::string("null");
}

// The count is taken under the lock, but the record's own add_ref runs after the lock is released,
// so a callback that calls back into these functions does not block on the non-recursive mutex.
void AddRef(const OrvoCallbackDelegate& c) {
  {
    std::lock_guard lock(S().mutex);
    ++S().counts.callback_add_refs;
  }
  if (c.add_ref) c.add_ref(c.user_data);
}
void Release(const OrvoCallbackDelegate& c) {
  {
    std::lock_guard lock(S().mutex);
    ++S().counts.callback_releases;
  }
  if (c.release) c.release(c.user_data);
}
void AddRef(const OrvoListenerDelegate& l) {
  {
    std::lock_guard lock(S().mutex);
    ++S().counts.listener_add_refs;
  }
  if (l.add_ref) l.add_ref(l.user_data);
}
void Release(const OrvoListenerDelegate& l) {
  {
    std::lock_guard lock(S().mutex);
    ++S().counts.listener_releases;
  }
  if (l.release) l.release(l.user_data);
}

// Runs `f` on a new thread and joins it, so the callee runs on a thread other than the caller's
// while the caller waits.
template <class F>
void OnOwnThread(F f) {
  std::thread(std::move(f)).join();
}

// The shape of quit and the other conference operations.
ErrorCodeRs Start(const char* function, OrvoConference* conference, OrvoOperation operation,
                  const OrvoCallbackDelegate* callback) {
  // The reference is taken before any check, so each refusal below pairs it with a Release and the
  // counts stay balanced.
  AddRef(*callback);
  ErrorCodeRs code = Scripted(function);
  // A scripted code takes precedence; a null conference fails only when nothing is scripted.
  if (code == ErrorCodeRs_Ok && !conference) code = ErrorCodeRs_InvalidConference;
  if (code != ErrorCodeRs_Ok) {
    Release(*callback);
    return code;
  }
  std::function<void()> during;
  {
    std::lock_guard lock(S().mutex);
    // The record is stored by value; the caller's pointer is not kept.
    S().pending.push_back({operation, *callback});
    // The hook is taken out so it runs for one call only, and it runs after the lock is dropped so
    // it can use the other functions here.
    during = std::exchange(S().during_call, nullptr);
  }
  if (during) OnOwnThread(during);
  return ErrorCodeRs_Ok;
}

}  // namespace

void Reset() {
  State& s = S();
  // The records are collected under the lock and released outside it, so their release callbacks
  // can call back in.
  std::vector<OrvoCallbackDelegate> callbacks;
  std::vector<OrvoListenerDelegate> listeners;
  {
    std::lock_guard lock(s.mutex);
    for (const auto& p : s.pending) callbacks.push_back(p.callback);
    if (s.join_callback) callbacks.push_back(*s.join_callback);
    if (s.join_listener) listeners.push_back(*s.join_listener);
    if (s.engine_listener) listeners.push_back(*s.engine_listener);
  }
  // What a torn-down core would give back.
  for (const auto& c : callbacks) c.release(c.user_data);
  for (const auto& l : listeners) l.release(l.user_data);
  std::lock_guard lock(s.mutex);
  s.scripts.clear();
  s.calls.clear();
  s.counts = {};
  s.join_param.clear();
  s.during_call = nullptr;
  s.join_listener.reset();
  s.join_callback.reset();
  s.engine_listener.reset();
  s.pending.clear();
  // After this, Releases reports -1 for earlier handles, and releasing one counts as bad.
  s.handles.clear();
  s.bad_releases = 0;
}

// Appends, so repeated scripts for one function queue up in order; a `times` of zero or less adds
// nothing.
void Script(const std::string& function, ErrorCodeRs code, int times) {
  std::lock_guard lock(S().mutex);
  for (int i = 0; i < times; ++i) S().scripts[function].push_back(code);
}

std::vector<std::string> Calls() {
  std::lock_guard lock(S().mutex);
  return S().calls;
}

Counts RecordCounts() {
  std::lock_guard lock(S().mutex);
  return S().counts;
}

std::vector<std::string> LastJoinParam() {
  std::lock_guard lock(S().mutex);
  return S().join_param;
}

void DuringNextCall(std::function<void()> during) {
  std::lock_guard lock(S().mutex);
  S().during_call = std::move(during);
}

OrvoConference* NewHandle() {
  // Any unique address serves: the SDK never looks inside.
  std::lock_guard lock(S().mutex);
  // Each handle is the address of a one-byte allocation owned by handle_storage.
  auto* handle = reinterpret_cast<OrvoConference*>(
      S().handle_storage.emplace_back(std::make_unique<char>()).get());
  // Starts at 0, so the first release brings it to 1 without counting as bad.
  S().handles[handle] = 0;
  return handle;
}

int Releases(OrvoConference* handle) {
  std::lock_guard lock(S().mutex);
  auto it = S().handles.find(handle);
  // -1 separates handles that NewHandle did not make, or that were made before a Reset, from
  // handles released zero times.
  return it == S().handles.end() ? -1 : it->second;
}

int BadReleases() {
  std::lock_guard lock(S().mutex);
  return S().bad_releases;
}

void CompleteJoin(OrvoConference* handle, const OrvoUserSummarizer* users, std::uint32_t count,
                  ErrorCodeRs code) {
  std::optional<OrvoListenerDelegate> listener;
  std::optional<OrvoCallbackDelegate> callback;
  {
    std::lock_guard lock(S().mutex);
    // Both slots are emptied under the lock, so a second CompleteJoin finds no callback and
    // returns at once.
    listener = std::exchange(S().join_listener, std::nullopt);
    callback = std::exchange(S().join_callback, std::nullopt);
  }
  if (!callback) return;
  // The lambda captures locals by reference; OnOwnThread joins before they go out of scope.
  OnOwnThread([&] {
    callback->on_joined(handle, users, count, code, callback->user_data);
    Release(*callback);
    // A failed join or a null handle gives back the listener; otherwise the listener moves to
    // engine_listener, where Emit and DropListener find it.
    if (code != ErrorCodeRs_Ok || !handle) {
      Release(*listener);
    } else {
      std::lock_guard lock(S().mutex);
      S().engine_listener = listener;
    }
  });
}

void Emit(const std::function<void(const OrvoListenerDelegate&)>& event, int threads) {
  std::optional<OrvoListenerDelegate> listener;
  {
    std::lock_guard lock(S().mutex);
    // The engine's listener comes first, otherwise the pending join's, so events can arrive before
    // the join completes.
    listener = S().engine_listener ? S().engine_listener : S().join_listener;
  }
  if (!listener) return;
  std::vector<std::thread> pool;
  // All threads run `event` on the same record at once, without the lock held; zero threads means
  // nothing runs.
  for (int i = 0; i < threads; ++i) pool.emplace_back([&] { event(*listener); });
  for (auto& t : pool) t.join();
}

void DropListener() {
  std::optional<OrvoListenerDelegate> listener;
  {
    std::lock_guard lock(S().mutex);
    listener = std::exchange(S().engine_listener, std::nullopt);
  }
  // The release is counted and runs on a fake thread, as CompleteJoin's does.
  if (listener) OnOwnThread([&] { Release(*listener); });
}

std::vector<OrvoOperation> PendingOperations() {
  std::lock_guard lock(S().mutex);
  std::vector<OrvoOperation> out;
  for (const auto& p : S().pending) out.push_back(p.operation);
  return out;
}

void CompleteOperation(OrvoOperation operation, ErrorCodeRs code) {
  std::optional<OrvoCallbackDelegate> callback;
  {
    std::lock_guard lock(S().mutex);
    // The scan starts at the front, so it takes the oldest pending operation of this kind; the
    // others stay queued.
    for (auto it = S().pending.begin(); it != S().pending.end(); ++it) {
      if (it->operation == operation) {
        callback = it->callback;
        S().pending.erase(it);
        break;
      }
    }
  }
  if (!callback) return;
  OnOwnThread([&] {
    callback->on_result(operation, code, callback->user_data);
    Release(*callback);
  });
}

}  // namespace fake_flat

using fake_flat::Log;
using fake_flat::Out;
using fake_flat::Scripted;
using fake_flat::Text;

extern "C" {

// Every member is a no-op, so code can call any member of this record unconditionally.
OrvoCallbackDelegate orvo_sdk_default_callback(void) noexcept {
  OrvoCallbackDelegate c{};
  c.on_joined = [](OrvoConference*, const OrvoUserSummarizer*, uint32_t, ErrorCodeRs, void*) {};
  c.on_result = [](OrvoOperation, ErrorCodeRs, void*) {};
  c.add_ref = [](void*) {};
  c.release = [](void*) {};
  return c;
}

OrvoListenerDelegate orvo_sdk_default_listener(void) noexcept {
  // Only the counting members get used before the SDK fills in its own.
  OrvoListenerDelegate l{};
  l.add_ref = [](void*) {};
  l.release = [](void*) {};
  return l;
}

// Nothing to free: none of the exports here hand out a StringWrap.
void orvo_sdk_free_string_wrap(StringWrap*) noexcept {}

ErrorCodeRs orvo_sdk_init(uint32_t environment, uint32_t log_level, bool flag, uint8_t value,
                          const char* text) noexcept {
  // init(1, 2, true, 3, nullptr) logs "init 1 2 1 3 [null]".
  Log("init " + std::to_string(environment) + " " + std::to_string(log_level) + " " +
      std::to_string(flag) + " " + std::to_string(value) + " [" + Text(text) + "]");
  return Scripted("orvo_sdk_init");
}

void orvo_sdk_cleanup(void) noexcept { Log("cleanup"); }

ErrorCodeRs orvo_sdk_join(const OrvoSdkJoinParam* param, const OrvoListenerDelegate* listener,
                          const OrvoCallbackDelegate* callback) noexcept {
  using namespace fake_flat;
  // Both references are taken before validation, so every refusal below releases both.
  AddRef(*listener);
  AddRef(*callback);
  std::function<void()> during;
  {
    std::lock_guard lock(S().mutex);
    // The parameters are recorded before the scripted check, so LastJoinParam shows refused joins
    // as well.
    S().join_param = {Text(param->display_name), Text(param->client_id), Text(param->user_token),
                      Text(param->room_token)};
  }
  ErrorCodeRs code = Scripted("orvo_sdk_join");
  // Null strings are checked only when nothing is scripted; the first null found gives
  // StringIsNull.
  if (code == ErrorCodeRs_Ok) {
    for (const char* text :
         {param->display_name, param->client_id, param->user_token, param->room_token}) {
      if (!text) {
        code = ErrorCodeRs_StringIsNull;
        break;
      }
    }
  }
  if (code != ErrorCodeRs_Ok) {
    // Released in the reverse order of the add_ref calls above.
    Release(*callback);
    Release(*listener);
    return code;
  }
  {
    std::lock_guard lock(S().mutex);
    S().join_listener = *listener;
    S().join_callback = *callback;
    during = std::exchange(S().during_call, nullptr);
  }
  if (during) OnOwnThread(during);
  return ErrorCodeRs_Ok;
}

ErrorCodeRs orvo_sdk_quit(OrvoConference* conference,
                          const OrvoCallbackDelegate* callback) noexcept {
  return fake_flat::Start("orvo_sdk_quit", conference, OrvoOperation_Leave, callback);
}

ErrorCodeRs orvo_sdk_release(OrvoConference* conference) noexcept {
  using namespace fake_flat;
  // A null handle returns Ok and is not counted.
  if (!conference) return ErrorCodeRs_Ok;
  std::lock_guard lock(S().mutex);
  auto it = S().handles.find(conference);
  // A second release of one handle finds the count at 1, so bad_releases becomes 1 and the count
  // becomes 2; unknown handles are counted as bad but not added to the map.
  if (it == S().handles.end() || it->second != 0) {
    ++S().bad_releases;
  }
  if (it != S().handles.end()) ++it->second;
  return ErrorCodeRs_Ok;
}

ErrorCodeRs orvo_sdk_open_my_microphone(OrvoConference* c,
                                        const OrvoCallbackDelegate* cb) noexcept {
  return fake_flat::Start("orvo_sdk_open_my_microphone", c, OrvoOperation_OpenMic, cb);
}
ErrorCodeRs orvo_sdk_close_my_microphone(OrvoConference* c,
                                         const OrvoCallbackDelegate* cb) noexcept {
  return fake_flat::Start("orvo_sdk_close_my_microphone", c, OrvoOperation_CloseMic, cb);
}
ErrorCodeRs orvo_sdk_open_my_screen(OrvoConference* c, void*, void*,
                                    const OrvoCallbackDelegate* cb) noexcept {
  return fake_flat::Start("orvo_sdk_open_my_screen", c, OrvoOperation_OpenMyScreen, cb);
}
ErrorCodeRs orvo_sdk_close_my_screen(OrvoConference* c, const OrvoCallbackDelegate* cb) noexcept {
  return fake_flat::Start("orvo_sdk_close_my_screen", c, OrvoOperation_CloseMyScreen, cb);
}
ErrorCodeRs orvo_sdk_show_screen(OrvoConference* c, const char*, void*,
                                 const OrvoCallbackDelegate* cb) noexcept {
  return fake_flat::Start("orvo_sdk_show_screen", c, OrvoOperation_ShowScreen, cb);
}
ErrorCodeRs orvo_sdk_hide_screen(OrvoConference* c, const OrvoCallbackDelegate* cb) noexcept {
  return fake_flat::Start("orvo_sdk_hide_screen", c, OrvoOperation_HideScreen, cb);
}
ErrorCodeRs orvo_sdk_control_screen(OrvoConference* c, bool resume,
                                    const OrvoCallbackDelegate* cb) noexcept {
  // One export maps to two operation kinds, depending on `resume`.
  return fake_flat::Start("orvo_sdk_control_screen", c,
                          resume ? OrvoOperation_ResumeScreen : OrvoOperation_PauseScreen, cb);
}

// Each device export logs `line`, which is built from its own parameter names inside the body, and
// returns the code scripted under its C name, which #name gives.
#define FAKE_DEVICE(name, params, line) \
  ErrorCodeRs name params noexcept {    \
    Log(line);                          \
    return Scripted(#name);             \
  }

// Out only logs whether the pointer is null; nothing is written through it.
FAKE_DEVICE(orvo_sdk_microphone_volume_percent, (float* out),
            "microphone_volume_percent " + Out(out))
FAKE_DEVICE(orvo_sdk_set_microphone_volume_percent, (float percent),
            "set_microphone_volume_percent " + std::to_string(percent))
FAKE_DEVICE(orvo_sdk_microphone_volume, (uint32_t * out), "microphone_volume " + Out(out))
FAKE_DEVICE(orvo_sdk_microphone_min_volume, (uint32_t * out), "microphone_min_volume " + Out(out))
FAKE_DEVICE(orvo_sdk_microphone_max_volume, (uint32_t * out), "microphone_max_volume " + Out(out))
FAKE_DEVICE(orvo_sdk_set_microphone_volume, (uint32_t volume),
            "set_microphone_volume " + std::to_string(volume))
FAKE_DEVICE(orvo_sdk_select_default_microphone, (void), "select_default_microphone")
FAKE_DEVICE(orvo_sdk_select_default_communication_microphone, (void),
            "select_default_communication_microphone")
FAKE_DEVICE(orvo_sdk_select_microphone, (const char* device), "select_microphone " + Text(device))
FAKE_DEVICE(orvo_sdk_select_microphone_file, (const char* path, bool flag),
            "select_microphone_file " + Text(path) + " " + std::to_string(flag))
FAKE_DEVICE(orvo_sdk_speaker_volume_percent, (float* out), "speaker_volume_percent " + Out(out))
FAKE_DEVICE(orvo_sdk_set_speaker_volume_percent, (float percent),
            "set_speaker_volume_percent " + std::to_string(percent))
FAKE_DEVICE(orvo_sdk_speaker_volume, (uint32_t * out), "speaker_volume " + Out(out))
FAKE_DEVICE(orvo_sdk_speaker_min_volume, (uint32_t * out), "speaker_min_volume " + Out(out))
FAKE_DEVICE(orvo_sdk_speaker_max_volume, (uint32_t * out), "speaker_max_volume " + Out(out))
FAKE_DEVICE(orvo_sdk_set_speaker_volume, (uint32_t volume),
            "set_speaker_volume " + std::to_string(volume))
FAKE_DEVICE(orvo_sdk_select_default_speaker, (void), "select_default_speaker")
FAKE_DEVICE(orvo_sdk_select_default_communication_speaker, (void),
            "select_default_communication_speaker")
FAKE_DEVICE(orvo_sdk_select_speaker, (const char* device), "select_speaker " + Text(device))
FAKE_DEVICE(orvo_sdk_speaker_is_enabled, (bool* out), "speaker_is_enabled " + Out(out))
FAKE_DEVICE(orvo_sdk_enable_speaker, (bool enable), "enable_speaker " + std::to_string(enable))
FAKE_DEVICE(orvo_sdk_set_audio_dump_dir, (const char* dir),
            "set_audio_dump_dir [" + Text(dir) + "]")
FAKE_DEVICE(orvo_sdk_start_audio_dump, (void), "start_audio_dump")
FAKE_DEVICE(orvo_sdk_pause_audio_dump, (void), "pause_audio_dump")
FAKE_DEVICE(orvo_sdk_resume_audio_dump, (void), "resume_audio_dump")
FAKE_DEVICE(orvo_sdk_stop_audio_dump, (void), "stop_audio_dump")
#undef FAKE_DEVICE

}  // extern "C"
