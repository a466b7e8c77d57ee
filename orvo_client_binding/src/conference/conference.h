// What the nine conference exports share: the handle, the start of a task
// (context, then the null-handle check, then the spawn) and the task that
// runs one engine step and reports it through on_result.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "orvo_client/conference/conference.h"
#include "orvo_client_binding/include/orvo_client_binding.h"
#include "orvo_client_binding/src/callback.h"
#include "orvo_client_binding/src/context/mod.h"
#include "orvo_client_binding/src/error.h"

// The caller's handle: the engine's four references, given back once by
// orvo_sdk_release.
struct OrvoConference {
  orvo_client::Conference conference;
};

namespace orvo_client_binding::conference {

inline constexpr std::string_view kConferenceTarget = "orvo_client_binding::conference::conference";

// The task of one operation: the engine step `op(conference)` (an awaitable
// of ClientResult<void>, or of nothing for the leave), its code through
// on_result, then the handle copy goes and then the record. Destroyed
// unfinished, it releases the same things without a result.
template <class Op>
asio::awaitable<void> operation_task(OrvoOperation operation,
                                     std::optional<orvo_client::Conference> conference,
                                     CallbackCopy callback, Op op) {
  ErrorCodeRs code = ErrorCodeRs_Ok;
  using Result = typename decltype(op(*conference))::value_type;
  if constexpr (std::is_void_v<Result>) {
    co_await op(*conference);
  } else {
    auto result = co_await op(*conference);
    if (!result) code = from_client_error(std::move(result.error()));
  }
  callback.notify_result(operation, code);
  conference.reset();
  callback.drop();
}

// The checks every operation export makes after its own: the context (3,
// 40), then the handle (8). Only when both pass does `spawn(runtime, copy)`
// run with a new copy of the handle's references; until then the export
// still holds what it took, and gives it back on return.
template <class Spawn>
ErrorCodeRs start(OrvoConference* conference, Spawn&& spawn) {
  auto context = SdkContext::current();
  if (!context) return context.error();
  if (!conference) return ErrorCodeRs_InvalidConference;
  spawn((*context)->runtime(), orvo_client::Conference(conference->conference));
  return ErrorCodeRs_Ok;
}

// An operation export whose only record is the callback: take it, start the
// task of `op`.
template <class Op>
ErrorCodeRs start_operation(OrvoConference* conference, const OrvoCallbackDelegate* callback,
                            OrvoOperation operation, Op op) {
  if (!callback) return ErrorCodeRs_InvalidParameter;
  CallbackCopy copy(callback);
  return start(conference, [&](Runtime& runtime, orvo_client::Conference handle) {
    runtime.spawn(operation_task(operation, std::move(handle), std::move(copy), std::move(op)));
  });
}

// A C string read once up to its NUL and checked as UTF-8: 5 for null, 6
// for bad bytes.
pelora::expected<std::string, ErrorCodeRs> utf8_text(const char* text);

}  // namespace orvo_client_binding::conference
