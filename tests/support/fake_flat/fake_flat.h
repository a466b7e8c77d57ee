// A stand-in for the core's flat C library, for the SDK's tests: every
// export of orvo_client_binding.h, with scripted result codes, counts of
// every add_ref, release and handle given back, and callbacks driven by the
// test from threads of its own, also while an export has not yet returned.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orvo_client_binding.h"

namespace fake_flat {

// Gives back every record it still holds, then forgets everything.
void Reset();

// The next `times` calls of `function` (its C name) return `code` instead
// of 0; a scripted refusal of a call that takes records releases them as the
// core does.
void Script(const std::string& function, ErrorCodeRs code, int times = 1);

// "name arg ..." per call of init, cleanup and the 26 device calls; "null"
// for a null pointer.
std::vector<std::string> Calls();

// How often the fake called the records' add_ref and release.
struct Counts {
  int callback_add_refs = 0;
  int callback_releases = 0;
  int listener_add_refs = 0;
  int listener_releases = 0;
};
Counts RecordCounts();

// What the last orvo_sdk_join was given ("null" for a null string).
std::vector<std::string> LastJoinParam();

// Runs `during` on a thread of the fake while the next orvo_sdk_join or
// conference operation that starts is still inside the call (after it took
// its copies), once.
void DuringNextCall(std::function<void()> during);

// A new conference handle, and how often it came back to orvo_sdk_release.
OrvoConference* NewHandle();
int Releases(OrvoConference* handle);
// Handles given back more than once, or not made by NewHandle.
int BadReleases();

// Delivers on_joined of the pending join from a thread of the fake, then
// drops the callback copy; a failed join (code not 0) drops the listener
// copy too, a good one hands it to the "engine".
void CompleteJoin(OrvoConference* handle, const OrvoUserSummarizer* users, std::uint32_t count,
                  ErrorCodeRs code);
// Calls `event` with the engine's listener record (or the pending join's) on
// `threads` threads of the fake at once, and waits for them.
void Emit(const std::function<void(const OrvoListenerDelegate&)>& event, int threads = 1);
// The engine drops its listener.
void DropListener();

// Operations started with result 0 and not yet completed, oldest first.
std::vector<OrvoOperation> PendingOperations();
// Reports on_result(operation, code) for the oldest pending operation of
// that kind from a thread of the fake and drops its callback copy.
void CompleteOperation(OrvoOperation operation, ErrorCodeRs code);

}  // namespace fake_flat
