// Video frames of the SDK and the frame sink and producer interfaces. The
// interfaces are the media library's own; the SDK implements I420Frame and
// NV12Frame (their Create functions make frames from the host's pixels).
#pragma once

#include "platform/mova_rtc/velto_video_frame.h"
#include "platform/mova_rtc/velto_video_interfaces.h"
