// The text forms in which the statistics records are logged, as
// `Name { snake_case: value, ... }` (orvo/debug/debug_text.h), and the
// quality limitation reason as the listener passes it on.
#pragma once

#include <string>
#include <string_view>

#include "webrtc/rtc_stats/records.h"

namespace webrtc {

// "None", "Cpu", "Bandwidth", "Other".
std::string_view display(QualityLimitationReason reason);

void fmt_debug(std::string& out, QualityLimitationReason reason);
void fmt_debug(std::string& out, const InboundRtpAudio& v);
void fmt_debug(std::string& out, const InboundRtpVideo& v);
void fmt_debug(std::string& out, const OutboundRtpAudio& v);
void fmt_debug(std::string& out, const OutboundRtpVideo& v);
void fmt_debug(std::string& out, const RemoteInboundRtp& v);

}  // namespace webrtc
