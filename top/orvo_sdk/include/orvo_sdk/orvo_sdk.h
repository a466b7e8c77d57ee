// Start-up, run loop and wake-up sink of the media SDK.
//
// Everything the SDK reports reaches the host on the thread that drains the
// run loop. The host learns that there is work through the Notify of the
// event it passed at initialisation, once per burst of posted work, and then
// calls OrvoSDKRun (or OrvoSDKRunOnce until it returns false) on its own
// thread. A host without a wake-up mechanism of its own passes
// OrvoSDKEvent::Default(), made on its UI thread, and pumps that thread's
// messages.
#pragma once

#include "orvo_sdk/orvo_sdk_error.h"
#include "platform/mova_rtc/velto_ref_count.h"
#include "platform/mova_rtc/velto_ref_ptr.h"

namespace velto {

class BaseSDKEvent : public RefCountInterface {
 public:
  BaseSDKEvent();
  BaseSDKEvent(const BaseSDKEvent&);
  BaseSDKEvent& operator=(const BaseSDKEvent&);
  virtual ~BaseSDKEvent();

  // Called with the run loop's lock held, on whichever thread posted: it
  // must only signal the host's thread, never call back into the SDK.
  virtual bool Notify() = 0;
};

class OrvoSDKEvent : public BaseSDKEvent {
 public:
  OrvoSDKEvent();
  OrvoSDKEvent(const OrvoSDKEvent&);
  OrvoSDKEvent& operator=(const OrvoSDKEvent&);
  virtual ~OrvoSDKEvent();

  // A hidden window of the calling thread that drains the run loop from
  // that thread's message loop, in slices of about 100 ms.
  static ref_ptr<BaseSDKEvent> Default();
};

// The conferencing core's preset signalling environment, passed on as it
// stands.
enum class OrvoSDKEnvironment : unsigned { Alpha = 0, Stage = 1, Production = 2 };
// The core's log level: 0 off to 5 most verbose; only the process's first
// initialisation sets it.
enum class OrvoSDKLogLevel : unsigned {
  Off = 0,
  Error = 1,
  Warn = 2,
  Info = 3,
  Debug = 4,
  Trace = 5,
};

// Brings up the conferencing core and installs `event` as the wake-up sink
// (a repeated initialisation replaces it). A null event gives
// InvalidArgument and does nothing.
OrvoSDKErrorCode OrvoSDKInitialize(OrvoSDKEnvironment env, OrvoSDKLogLevel level,
                                   BaseSDKEvent* event, bool flag);
OrvoSDKErrorCode OrvoSDKInitialize(OrvoSDKEnvironment env, OrvoSDKLogLevel level,
                                   BaseSDKEvent* event);
// Drops the queued tasks unrun and counts the core down; the sink stays.
void OrvoSDKUninitialize();

// True when at least one task waits.
bool OrvoSDKNeedRun();
// Runs one task; true when more are waiting (no new Notify comes for them).
bool OrvoSDKRunOnce();
// Runs the tasks queued so far; those they post wait for the next drain.
void OrvoSDKRun();

}  // namespace velto
