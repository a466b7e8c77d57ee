/*
 * Gives the public event types their default copy and destroy, and supplies the platform event
 * sink as the default. It also exposes the shared run loop to the host, which can check for work,
 * run one task, or run the queued batch.
 */
#include "orvo_sdk/orvo_sdk.h"

#include "top/orvo_sdk/src/run_loop.h"
#include "top/orvo_sdk/src/win_events.h"

namespace velto {

BaseSDKEvent::BaseSDKEvent() = default;
BaseSDKEvent::BaseSDKEvent(const BaseSDKEvent&) = default;
BaseSDKEvent& BaseSDKEvent::operator=(const BaseSDKEvent&) = default;
BaseSDKEvent::~BaseSDKEvent() = default;

OrvoSDKEvent::OrvoSDKEvent() = default;
OrvoSDKEvent::OrvoSDKEvent(const OrvoSDKEvent&) = default;
OrvoSDKEvent& OrvoSDKEvent::operator=(const OrvoSDKEvent&) = default;
OrvoSDKEvent::~OrvoSDKEvent() = default;

// Each call creates a new sink, owned through the returned ref_ptr.
ref_ptr<BaseSDKEvent> OrvoSDKEvent::Default() { return ref_ptr<BaseSDKEvent>(new WinEvents); }

bool OrvoSDKNeedRun() { return !orvo_sdk::RunLoop::Instance().IsEmpty(); }

bool OrvoSDKRunOnce() { return orvo_sdk::RunLoop::Instance().RunOnce(); }

void OrvoSDKRun() { orvo_sdk::RunLoop::Instance().Run(); }

}  // namespace velto
