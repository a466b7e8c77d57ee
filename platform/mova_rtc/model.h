// Shared state of the in-process model behind the mova_rtc exports: handle
// bookkeeping, scripted results, the call log and the event thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/mova_rtc/mova_rtc.h"
#include "platform/mova_rtc/mova_rtc_test_control.h"
#include "platform/mova_rtc/velto_ref_count.h"

namespace mova {

// Handle bookkeeping: every handle handed out is registered, and releasing
// one that is not live is recorded as a fault instead of touching memory.
void register_handle(void* handle, mova_test_kind kind);
// Returns false (and records a fault) when the handle is not live.
bool release_handle(void* handle, mova_test_kind kind, const char* function);
bool is_live(void* handle, mova_test_kind kind);
void record_fault(std::string text);

// The calls of one context or connection must all come from one thread.
// `owner` identifies the object; the first call binds it to its thread.
void check_thread(const void* owner, const char* function);
void forget_thread(const void* owner);

// A scripted result for the named function, consumed by this call: the
// connection's own script first, then the one for every connection (pc_id 0).
std::optional<int64_t> scripted(uint32_t pc_id, const char* function);
std::optional<std::string> scripted_text(uint32_t pc_id, const char* function);
std::optional<int64_t> scripted_out(uint32_t pc_id, const char* function);
inline std::optional<int64_t> scripted(const char* function) { return scripted(0, function); }
inline std::optional<std::string> scripted_text(const char* function) {
  return scripted_text(0, function);
}
void scripted_delay(const char* function);

// The test clock in milliseconds since the process first read it; it runs
// with the steady clock unless a test froze it.
uint64_t clock_ms();

// Settings that tests give one connection (or, as pc_id 0, every connection
// without settings of its own).
struct PcSettings {
  bool hold_ice = false;
  uint64_t bytes_per_second = 0;  // 0: the kind's own rate
  uint64_t packets_per_second = 0;
  double loss = 0.0;
  std::string quality_limitation = "none";
  bool optional_stats = true;
  uint32_t frame_rate = 30;
};
PcSettings settings_of(uint32_t pc_id);
void change_settings(uint32_t pc_id, const std::function<void(PcSettings&)>& change);

void log_call(std::string line);

// Runs `event` on the library's event thread, after every event queued before.
void post_event(std::function<void()> event);

// Listener callbacks, shared with the queued events that still have to call
// them after the listener object itself is gone.
struct ListenerCallbacks {
  mova_on_negotiation_needed on_negotiation_needed;
  mova_on_ice_connection_change on_ice_connection_change;
  mova_on_local_candidate on_local_candidate;
  mova_on_media_source_ended on_media_source_ended;
  mova_on_release on_release;
  void* user_data;
};

class Listener : public velto::RefCountInterface {
 public:
  explicit Listener(ListenerCallbacks callbacks);
  const std::shared_ptr<const ListenerCallbacks>& callbacks() const { return callbacks_; }

 protected:
  // The library lets go of the record after every event queued for it.
  ~Listener() override;

 private:
  std::shared_ptr<const ListenerCallbacks> callbacks_;
};

// Connections by pc_id, for the scripted events of the test control.
void register_pc_id(uint32_t pc_id, std::shared_ptr<const ListenerCallbacks> callbacks);
void unregister_pc_id(uint32_t pc_id);
std::shared_ptr<const ListenerCallbacks> listener_of(uint32_t pc_id);

// A text handed out through a string handle.
mova_str new_string(std::string text);

bool valid_object(void* object);

}  // namespace mova
