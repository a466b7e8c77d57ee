// What limits an outgoing video, as a statistics report gives it: one byte
// that the senders hand to the listener.
#pragma once

#include <cstdint>
#include <string_view>

namespace webrtc {

enum class QualityLimitationReason : std::uint8_t { None = 0, Cpu = 1, Bandwidth = 2, Other = 3 };

constexpr std::string_view display(QualityLimitationReason reason) {
  switch (reason) {
    case QualityLimitationReason::Cpu: return "Cpu";
    case QualityLimitationReason::Bandwidth: return "Bandwidth";
    case QualityLimitationReason::Other: return "Other";
    case QualityLimitationReason::None: break;
  }
  return "None";
}

}  // namespace webrtc
