// The binding's copies of the caller's delegate records. Taking a copy logs
// and calls add_ref once; dropping it logs and calls release once, so every
// add_ref is matched exactly once whichever way the holder goes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "orvo_client/conference/members.h"
#include "orvo_client_binding/include/orvo_client_binding.h"

namespace orvo_client_binding {

inline constexpr std::string_view kCallbackTarget = "orvo_client_binding::callback";
inline constexpr std::string_view kListenerTarget = "orvo_client_binding::listener";

// Shared by the two record copies: `Record` is the C record, `Traits` names
// its log target and texts.
template <class Record, class Traits>
class DelegateCopy {
 public:
  // `record` must not be null (the exports test it first).
  explicit DelegateCopy(const Record* record);
  DelegateCopy(DelegateCopy&& other) noexcept : record_(other.record_), held_(other.held_) {
    other.held_ = false;
  }
  DelegateCopy& operator=(DelegateCopy&&) = delete;
  DelegateCopy(const DelegateCopy&) = delete;
  ~DelegateCopy() { drop(); }

  // Gives the copy back now (idempotent).
  void drop();
  const Record& record() const { return record_; }

 private:
  Record record_;
  bool held_ = true;
};

struct CallbackTraits {
  static constexpr std::string_view target = kCallbackTarget;
  static constexpr std::string_view increment = "OrvoCallbackDelegate increment reference count";
  static constexpr std::string_view decrement = "OrvoCallbackDelegate decrement reference count";
};
struct ListenerTraits {
  static constexpr std::string_view target = kListenerTarget;
  static constexpr std::string_view increment = "OrvoListenerDelegate increment reference count";
  static constexpr std::string_view decrement = "OrvoListenerDelegate decrement reference count";
};

using ListenerCopy = DelegateCopy<OrvoListenerDelegate, ListenerTraits>;

class CallbackCopy : public DelegateCopy<OrvoCallbackDelegate, CallbackTraits> {
 public:
  using DelegateCopy::DelegateCopy;

  // A successful join: the user array of `users` (which outlives the call)
  // and code 0.
  void notify_joined(OrvoConference* conference,
                     const std::vector<orvo_client::ConferenceUser>& users) const;
  void notify_join_failed(ErrorCodeRs code) const;
  void notify_result(OrvoOperation operation, ErrorCodeRs code) const;
};

// The C array of on_joined and on_recovered. Its views borrow the texts of
// the list, which must outlive it. An empty list gives a non-null pointer
// that must not be read, and 0.
class UserSummaries {
 public:
  static UserSummaries from_users(const std::vector<orvo_client::ConferenceUser>& users);
  const OrvoUserSummarizer* data() const {
    return records_.empty() ? &placeholder_ : records_.data();
  }
  std::uint32_t count() const { return static_cast<std::uint32_t>(records_.size()); }

 private:
  std::vector<OrvoUserSummarizer> records_;
  OrvoUserSummarizer placeholder_{};
};

}  // namespace orvo_client_binding
